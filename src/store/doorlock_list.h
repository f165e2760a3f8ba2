// The shared body of the two door-lock tables (users and log): the same line shape around different event
// fields, the same list operations. Only their two sources include this.
#pragma once
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/doorlock_types.h"
#include "store/logic_table.h"
#include "store/record_chain.h"
#include "store/record_engine.h"

// Traits: static void composeEvents(SdbLineBuilder &, const Rec &) and
// static void parseEvents(const char **, Rec *, parsingResult_t *), for the fields between the name and the time.
template <typename Rec, typename Traits>
class DoorlockTable {
public:
    using Node = std::shared_ptr<Rec>;
    // The count, head and last pointer are bound by reference and live outside the table, so they
    // must outlive it. The table keeps the three in step: an empty list has both pointers null and
    // a count of 0.
    DoorlockTable(std::atomic<uint16_t> &num, Node &head, Node &last) : mNum(num), mHead(head), mLast(last) {}

    // Each list operation takes it; callers that hold it across a find and the change of the record found (its
    // accounts) call the ...Locked ones.
    std::mutex &lock() { return mLock; }

    // Keyed by user (lock MAC, endpoint, user id), so the open heals two live lines of one user; owner-only, as the
    // lines hold what the lock reported of its PINs.
    bool init(const char *path) {
        SdbLock l(sdb_EngineLock());
        mDb = sdb_init_dbLocked(path, lineKey, SdbAccess::OwnerOnly);
        return sdb_consolidate_dbLocked(&mDb);
    }

    // The list lock is released before the engine lock is taken, so the two are not held together
    // here; where both are needed, as in load, the list lock comes first.
    void close() {
        {
            std::lock_guard<std::mutex> g(mLock);
            dropAll();
        }
        SdbLock l(sdb_EngineLock());
        sdb_release_dbLocked(&mDb);
    }

    // Returns a pointer into buffer, valid only until that string changes, or null when an
    // argument is missing, the user has too many accounts or the line cannot be finished. The
    // field order must stay the one parse reads.
    static const char *compose(const Rec *rec, std::string *buffer) {
        if (rec == nullptr || buffer == nullptr) return nullptr;
        size_t accounts = chain_Count(rec->p_HeadAccount);
        // Same limit as in parse: a line with more accounts would be refused when read back, so it
        // is not written at all.
        if (accounts > kDoorlockAccountsMax) return nullptr;
        const uint8_t *a = rec->MAC;
        SdbLineBuilder b;
        b.add("        0x02 , 0x%04x", rec->UserId);
        b.addQuoted(" , ", std::string_view(rec->UserName, strnlen(rec->UserName, kDoorlockTextMax)), "");
        Traits::composeEvents(b, *rec);
        // MAC is stored least significant byte first and written most significant first, hence the
        // indexes from 7 down to 0.
        b.add(" , 0x%08x , %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x , 0x%02x", rec->ZigbeeLocalTime, a[7], a[6], a[5],
              a[4], a[3], a[2], a[1], a[0], rec->EP);
        // Without accounts the line ends at the endpoint; parse finds no count there and leaves
        // the user with an empty chain.
        if (accounts != 0) {
            b.add(" , 0x%04x", static_cast<unsigned>(accounts));
            for (const AccountsList *x = rec->p_HeadAccount.get(); x != nullptr; x = x->next.get()) {
                b.addQuoted(" , ", std::string_view(x->Account, strnlen(x->Account, kDoorlockTextMax)), "");
                b.add(" , 0x%02X , 0x%02X", x->Type, x->Status);
            }
        }
        return b.finish(buffer) ? buffer->c_str() : nullptr;
    }

    // Fills rec from one line and returns the parser's code. The fields up to the time decide
    // whether the line is accepted; after them, only an account count above the limit still
    // refuses it.
    static int parse(const char *line, Rec *rec, parsingResult_t *result) {
        // The record may be one that is reused, as mParsed is, so the accounts of the line before
        // are released before its fields are reset.
        chain_Drop(rec->p_HeadAccount);
        *rec = Rec{};
        parsingResult_t local;
        parsingResult_t &r = result ? *result : local;
        r = parsingResult_t{};
        if (line == nullptr || line[0] == '\0') {
            r.code = SDB_TXT_PARSER_RESULT_FIELD_MISSING;
            r.errorLocation = line;
            return r.code;
        }
        // The first character belongs to no field; compose fills it with a blank.
        const char *p = line + 1;
        uint8_t version = 0;
        sdb_txt_parser_get_numeric_field(&p, &version, 1, false, &r);
        sdb_txt_parser_get_numeric_field(&p, &rec->UserId, 2, false, &r);
        sdb_txt_parser_get_quoted_string(&p, rec->UserName, kDoorlockTextMax, &r);
        Traits::parseEvents(&p, rec, &r);
        sdb_txt_parser_get_numeric_field(&p, &rec->ZigbeeLocalTime, 4, false, &r);
        if (!sdb_ParseAccepted(r)) return r.code;
        // The rest is optional: a missing or faulty field and those after it read as zero or empty.
        parsingResult_t opt = r;
        // From here errors collect in opt, a copy of the result so far, while r keeps the accepted
        // code. A line that stops after the time therefore still loads, with a zero MAC and
        // endpoint.
        sdb_txt_parser_get_hex_field(&p, rec->MAC, 8, &opt);
        sdb_txt_parser_get_numeric_field(&p, &rec->EP, 1, false, &opt);
        // Remembers where the count begins, because p has moved past it by the time the count
        // turns out too large and the error position is reported.
        const char *countAt = p;
        uint16_t count = 0;
        sdb_txt_parser_get_numeric_field(&p, &count, 2, false, &opt);
        if (!sdb_ParseAccepted(opt)) return r.code;
        if (count > kDoorlockAccountsMax) {
            // More accounts than a user holds: refused, never read past what it can take.
            while (*countAt == ' ' || *countAt == '\t') ++countAt;
            r.code = SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE;
            r.errorLocation = countAt;
            return r.code;
        }
        for (int i = 0; i < count; ++i) {
            auto x = std::make_shared<AccountsList>();
            sdb_txt_parser_get_quoted_string(&p, x->Account, kDoorlockTextMax, &opt);
            sdb_txt_parser_get_numeric_field(&p, &x->Type, 1, false, &opt);
            sdb_txt_parser_get_numeric_field(&p, &x->Status, 1, false, &opt);
            if (!sdb_ParseAccepted(opt)) break;  // a cut account is left out, the whole ones before it load
            chain_Append(rec->p_HeadAccount, x);
        }
        // Counted from the chain, not taken from the line: if the line says 3 and the third
        // account is cut, AccountNum becomes 2.
        rec->AccountNum = static_cast<uint16_t>(chain_Count(rec->p_HeadAccount));
        return r.code;
    }

    Rec *parseRecord(const char *line) {
        if (line == nullptr) return nullptr;
        SdbLock l(sdb_EngineLock());
        return parseRecordLocked(line);
    }

    // The caller holds the engine lock. The result is the table's single scratch record,
    // overwritten by the next parse, so anything kept from it has to be copied. A refused line is
    // logged and marked with its error, and gives null.
    Rec *parseRecordLocked(const char *line) {
        parsingResult_t r;
        if (sdb_ParseAccepted({nullptr, parse(line, &mParsed, &r), 0})) return &mParsed;
        Myprintf("[(dbdoorlock)parse]bad door-lock line: %s\n", parsingErrorStrings[r.code]);
        sdbtMarkErrorLocked(mDb.get(), line, &r);
        return nullptr;
    }

    // Match callback for the record engine: 0 when the line holds the user in key, 2 for another
    // user, 3 for a line that does not read, -1 when line or key is missing.
    static int checkKey(const char *line, const void *key) {
        if (line == nullptr || key == nullptr) return -1;
        const auto *k = static_cast<const DoorlockUserKey *>(key);
        Rec rec;
        if (!sdb_ParseAccepted({nullptr, parse(line, &rec, nullptr), 0})) return 3;
        return rec.UserId == k->UserId && std::memcmp(rec.MAC, k->MAC, 8) == 0 && rec.EP == k->EP ? 0 : 2;
    }

    // The user a line holds, as text; empty for a line that does not read.
    static std::string lineKey(const char *line) {
        Rec rec;
        if (!sdb_ParseAccepted({nullptr, parse(line, &rec, nullptr), 0})) return {};
        char text[17];
        devList_MacText(rec.MAC, text);
        // For example, user 5 on endpoint 1 of lock 00124b0001020304 gives "00124b0001020304/1/5".
        return std::string(text) + "/" + std::to_string(rec.EP) + "/" + std::to_string(rec.UserId);
    }

    bool addToDb(const Rec *rec) {
        std::string line;
        if (compose(rec, &line) == nullptr) return false;
        SdbLock l(sdb_EngineLock());
        return sdb_add_recordLocked(mDb.get(), line.c_str());
    }

    // A changed record in place of its line (the new line before the old one goes); false keeps the old line.
    bool rewriteInDb(const Rec *rec) {
        std::string line;
        if (compose(rec, &line) == nullptr) return false;
        // The old line is found by the record's present user id, MAC and endpoint, so those three
        // must not have changed since it was written; other fields may.
        DoorlockUserKey key{};
        key.UserId = rec->UserId;
        std::memcpy(key.MAC, rec->MAC, 8);
        key.EP = rec->EP;
        SdbLock l(sdb_EngineLock());
        return sdb_ReplaceRecordLocked(mDb.get(), &key, checkKey, line.c_str());
    }

    bool removeFromDb(const uint8_t mac[8], uint8_t ep, uint16_t userId) {
        if (mac == nullptr) return false;
        DoorlockUserKey key{};
        key.UserId = userId;
        std::memcpy(key.MAC, mac, 8);
        key.EP = ep;
        SdbLock l(sdb_EngineLock());
        return sdb_delete_recordLocked(mDb.get(), &key, checkKey) != nullptr;
    }

    // Rebuilds the list from the stored lines in file order and returns the number of users. Takes
    // the list lock, then the engine lock; taking them the other way round elsewhere could
    // deadlock with this.
    int load() {
        std::lock_guard<std::mutex> g(mLock);
        dropAll();
        SdbLock l(sdb_EngineLock());
        long context = 0;
        while (const char *line = sdb_get_recordLocked(mDb.get(), nullptr, nullptr, &context)) {
            Rec *parsed = parseRecordLocked(line);
            if (parsed == nullptr) continue;
            auto n = std::make_shared<Rec>(*parsed);
            // Copying the record copies only the pointer to its first account. Without a chain of
            // its own, the node would share accounts with mParsed, which the next parse drops.
            n->p_HeadAccount = chain_Copy(parsed->p_HeadAccount);
            n->next = nullptr;
            linkLast(n);
        }
        return mNum.load();
    }

    void addHead(Node rec) {
        std::lock_guard<std::mutex> g(mLock);
        addHeadLocked(std::move(rec));
    }

    void addHeadLocked(Node rec) {
        if (!rec) return;
        rec->next = mHead;
        mHead = rec;
        // The first node of an empty list is also its last; otherwise a later linkLast would
        // overwrite the head and lose it.
        if (!mLast) mLast = rec;
        mNum.fetch_add(1);
    }

    void addLast(Node rec) {
        if (!rec) return;
        std::lock_guard<std::mutex> g(mLock);
        // linkLast makes this node the end of the list, so a link left from earlier use must not
        // trail behind it.
        rec->next = nullptr;
        linkLast(rec);
    }

    int count() {
        std::lock_guard<std::mutex> g(mLock);
        return static_cast<int>(chain_Count(mHead));
    }

    template <typename MacMatch>
    Node find(MacMatch macMatch, uint8_t ep, uint16_t userId) {
        std::lock_guard<std::mutex> g(mLock);
        return findLocked(std::move(macMatch), ep, userId);
    }

    // The caller holds the list lock. macMatch gets the stored MAC bytes, as the predicates from
    // doorlock_MacIs and doorlock_MacTextIs expect; it runs last, only when user id and endpoint
    // already match.
    template <typename MacMatch>
    Node findLocked(MacMatch macMatch, uint8_t ep, uint16_t userId) {
        for (Node n = mHead; n; n = n->next)
            if (n->UserId == userId && n->EP == ep && macMatch(n->MAC)) return n;
        return nullptr;
    }

    template <typename MacMatch>
    int remove(MacMatch macMatch, uint8_t ep, uint16_t userId) {
        std::lock_guard<std::mutex> g(mLock);
        return removeLocked(std::move(macMatch), ep, userId);
    }

    // Unlinks the first match and returns 0, or -1 when there is none. Only the list changes; the
    // stored line goes through removeFromDb.
    template <typename MacMatch>
    int removeLocked(MacMatch macMatch, uint8_t ep, uint16_t userId) {
        Node prev;
        for (Node n = mHead; n; prev = n, n = n->next) {
            if (n->UserId != userId || n->EP != ep || !macMatch(n->MAC)) continue;
            (prev ? prev->next : mHead) = n->next;
            // When the only node goes, prev is null and so is mLast, which lets the next linkLast
            // start again at the head.
            if (mLast == n) mLast = prev;
            // Someone may still hold this node from a find; cutting the link keeps them from
            // walking on into the live list.
            n->next = nullptr;
            chain_Drop(n->p_HeadAccount);
            n->AccountNum = 0;
            mNum.fetch_sub(1);
            return 0;
        }
        return -1;
    }

    int removeAll() {
        std::lock_guard<std::mutex> g(mLock);
        return removeAllLocked();
    }

    int removeAllLocked() {
        int removed = 0;
        // The lines are deleted while the nodes still hold their keys, so dropAll has to come
        // after this loop. Each removeFromDb takes the engine lock under the list lock, the same
        // order as load.
        for (Node n = mHead; n; n = n->next) {
            removeFromDb(n->MAC, n->EP, n->UserId);
            ++removed;
        }
        dropAll();
        return removed;
    }

    Rec *addAccount(Rec *rec, const AccountsList *account) {
        std::lock_guard<std::mutex> g(mLock);
        return addAccountLocked(rec, account);
    }

    // An account equal in text, type and status is not added twice and rec is returned unchanged;
    // the same text with another status counts as a new account. Null means a missing argument or
    // a full user. The stored line follows only with rewriteInDb.
    Rec *addAccountLocked(Rec *rec, const AccountsList *account) {
        if (rec == nullptr || account == nullptr) return nullptr;
        std::string text(account->Account, strnlen(account->Account, kDoorlockTextMax));
        for (const AccountsList *x = rec->p_HeadAccount.get(); x != nullptr; x = x->next.get())
            if (text == x->Account && x->Type == account->Type && x->Status == account->Status) return rec;
        if (chain_Count(rec->p_HeadAccount) >= kDoorlockAccountsMax) return nullptr;
        auto x = std::make_shared<AccountsList>();
        std::memcpy(x->Account, text.data(), text.size());
        x->Type = account->Type;
        x->Status = account->Status;
        chain_Append(rec->p_HeadAccount, x);
        rec->AccountNum = static_cast<uint16_t>(chain_Count(rec->p_HeadAccount));
        return rec;
    }

    int clearAccounts(Rec *rec) {
        std::lock_guard<std::mutex> g(mLock);
        return clearAccountsLocked(rec);
    }

    int clearAccountsLocked(Rec *rec) {
        if (rec == nullptr) return -1;
        chain_Drop(rec->p_HeadAccount);
        rec->AccountNum = 0;
        return 0;
    }

private:
    // The caller holds the list lock and passes a node whose next is null. With no last node the
    // link goes into the head itself.
    void linkLast(const Node &n) {
        (mLast ? mLast->next : mHead) = n;
        mLast = n;
        mNum.fetch_add(1);
    }
    void dropAll() {
        chain_Drop(mHead);
        mLast = nullptr;
        mNum.store(0);
    }

    std::atomic<uint16_t> &mNum;
    Node &mHead;  // guarded by mLock
    Node &mLast;  // guarded by mLock
    std::mutex mLock;
    DbHandle mDb;   // guarded by the engine lock
    Rec mParsed;    // guarded by the engine lock
};

// The bytes are copied into the predicate, so it stays usable after the caller's array is gone.
inline auto doorlock_MacIs(const uint8_t mac[8]) {
    std::array<uint8_t, 8> key{};
    if (mac != nullptr) std::memcpy(key.data(), mac, 8);
    return [key](const uint8_t *m) { return std::memcmp(m, key.data(), 8) == 0; };
}

// Only the first 16 characters count. A missing or shorter text matches no lock, and neither do
// upper-case digits, since devList_MacText writes lower case.
inline auto doorlock_MacTextIs(const char *macText) {
    std::string text = macText ? std::string(macText, strnlen(macText, 16)) : std::string();
    return [text](const uint8_t *m) {
        char t[17];
        devList_MacText(m, t);
        return text.size() == 16 && text == t;
    };
}
