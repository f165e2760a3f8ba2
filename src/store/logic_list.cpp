/*
 * Looks up, extends and shrinks the in-memory logics and their condition, action and account
 * chains. Look-ups walk under a shared hold and hand out shared nodes. Member additions and
 * deletions pass a probe and a change to chain_EditOrDefer, since a thread that is itself walking
 * gets its link change run after the walk; the changes therefore hold their arguments by value and
 * test again what the probe tested. Member deletions by logic id also store the logic again
 * through rewrite, while operations given a logic pointer change memory and leave the storing to
 * the caller.
 */
#include "store/logic_list.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_chain.h"
#include "store/store_ports.h"

namespace {
ListGuard &guard() { return logicList_Guard(); }

// Compares in the text form devList_MacText writes, 16 characters, so letter case counts. A
// shorter macText does not match a full address, because strncmp meets its terminator where the
// other text still has a digit.
bool macTextEquals(const uint8_t mac[8], const char *macText) {
    char text[17];
    devList_MacText(mac, text);
    return std::strncmp(text, macText, 16) == 0;
}

// Walk hold required.
LogicNode findLogic(uint16_t id) {
    return chain_Find(logicList_HeadRef(), [id](const LogicRecord_t &l) { return l.LogicId == id; });
}

// Of the condition kinds, these two carry the device fields in a stored line (see parseCondition),
// so a look-up by address tests the kind before it compares them.
bool isDeviceCondition(const ConditionsList &c) { return c.Type == kCondAttribute || c.Type == kCondCounter; }

// Counts n down on each match: with n = 2 and matches at the first and third node, the first
// leaves n at 1, the third brings it to 0 and is returned. An n below 1, a missing logic or too
// few matches gives none.
template <typename Pred>
std::shared_ptr<ConditionsList> nthCondition(const LogicRecord_t *logic, int n, Pred pred) {
    if (logic == nullptr || n < 1) return nullptr;
    ListWalkHold hold(guard());
    for (std::shared_ptr<ConditionsList> c = logic->p_HeadCondition; c; c = c->next)
        if (pred(*c) && --n == 0) return c;
    return nullptr;
}

// Persists the logic again: the new line in place of the old (the removal announced, the line handed on).
void rewrite(const LogicRecord_t &logic) { LogicDbRewriteLogic(&logic); }

// Counted from the chain after a change instead of stepped up or down, so the number cannot drift
// from the links.
void recountActions(LogicRecord_t &l) { l.ActionNum = static_cast<uint16_t>(chain_Count(l.p_HeadAction)); }
void recountAccounts(LogicRecord_t &l) { l.AccountNum = static_cast<uint16_t>(chain_Count(l.p_HeadAccount)); }

// Removes the first action of the logic (by id) that matches and rewrites it, all under one hold.
template <typename Pred>
int deleteActionAndRewrite(uint16_t logicId, Pred pred) {
    ListDelFlagRaise raised(guard());
    // Both lambdas capture by value, because the change may run after this function has returned.
    // Each finds the logic by id on its own, as it may have been removed between the two.
    auto probe = [logicId, pred] {
        LogicNode l = findLogic(logicId);
        return l && chain_Find(l->p_HeadAction, pred) ? 1 : 0;
    };
    auto change = [logicId, pred] {
        LogicNode l = findLogic(logicId);
        // No logic or no match ends here, before the count and the stored line are touched.
        if (!l || !chain_Unlink(l->p_HeadAction, pred)) return 0;
        recountActions(*l);
        rewrite(*l);
        return 1;
    };
    return chain_EditOrDefer(guard(), probe, change);
}

// Covers the fields composeAccount writes, so two entries with the same Account but another Radius
// count as different and may both be kept.
bool accountsEqual(const AccountsList &a, const AccountsList &b) {
    return std::strcmp(a.Account, b.Account) == 0 && a.Type == b.Type && a.Status == b.Status &&
           a.LogicId == b.LogicId && a.Longitude == b.Longitude && a.Latitude == b.Latitude && a.Radius == b.Radius &&
           a.UserId == b.UserId && a.Option1 == b.Option1 && a.Option2 == b.Option2 &&
           std::strcmp(a.AccountName, b.AccountName) == 0 && std::strcmp(a.Option4, b.Option4) == 0;
}

// Exclusive hold required. The unlinked logic, or none.
LogicNode unlinkLogic(uint16_t id) {
    LogicNode &head = logicList_HeadRef();
    LogicNode &last = logicList_LastRef();
    LogicNode prev;
    for (LogicNode l = head; l; prev = l, l = l->next) {
        if (l->LogicId != id) continue;
        (prev ? prev->next : head) = l->next;
        // Removing the tail moves last back to prev, which is none when the list held one logic;
        // LogicListAddLogic then sets it anew.
        if (last == l) last = prev;
        // Cut off after its successor was linked to the node before it, so a holder of the removed
        // logic cannot walk on into the list.
        l->next = nullptr;
        g_LogicNum.fetch_sub(1);
        return l;
    }
    return nullptr;
}

// Tells the cloud weather service once per weather condition of a removed logic (outside the guard).
void announceRemoved(const LogicNode &l) {
    for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get())
        if (c->Type == kCondWeather) STORE_UP(SendLogicInfoCloudWeather, 1, l.get());
}
}  // namespace

// Finds the smallest free id from 1 on, starting over at the head after a hit because the list is
// not sorted. With ids 2, 1, 4 in list order, 1 is met and the candidate becomes 2, the new pass
// meets 2 and it becomes 3, and the next pass reaches the end, so 3 is returned. The id is not
// reserved by this call.
uint16_t LogicListGetUnusedId() {
    ListWalkHold hold(guard());
    uint16_t candidate = 1;
    for (LogicNode l = logicList_HeadRef(); l;) {
        if (l->LogicId == candidate) {
            ++candidate;
            l = logicList_HeadRef();
        } else {
            l = l->next;
        }
    }
    return candidate;
}

// The same restarting search over one logic's conditions, so two logics can both have a condition
// 1. A logic without conditions gets 1.
uint16_t LogicListGetUnusedConditionId(const LogicRecord_t *logic) {
    if (logic == nullptr) return 65535;
    ListWalkHold hold(guard());
    uint16_t candidate = 1;
    for (const ConditionsList *c = logic->p_HeadCondition.get(); c != nullptr;) {
        if (c->ConditionId == candidate) {
            ++candidate;
            c = logic->p_HeadCondition.get();
        } else {
            c = c->next.get();
        }
    }
    return candidate;
}

LogicNode LogicListGetRecordById(uint16_t id) {
    ListWalkHold hold(guard());
    return findLogic(id);
}

std::shared_ptr<ConditionsList> LogicListGetConditionById(uint16_t logicId, uint16_t conditionId) {
    ListWalkHold hold(guard());
    // The hold spans both look-ups, so no other thread can unlink the logic or the condition
    // between them; the inner hold in nthCondition nests in this one.
    LogicNode l = findLogic(logicId);
    return l ? LogicListGetConditionById2(l.get(), conditionId) : nullptr;
}

std::shared_ptr<ConditionsList> LogicListGetConditionById2(const LogicRecord_t *logic, uint16_t conditionId) {
    return nthCondition(logic, 1, [conditionId](const ConditionsList &c) { return c.ConditionId == conditionId; });
}

std::shared_ptr<ConditionsList> LogicListGetConditionByAttribute(const LogicRecord_t *logic, const uint8_t mac[8],
                                                                 uint8_t endpoint, uint16_t cluster,
                                                                 uint16_t attribute, int n) {
    if (mac == nullptr) return nullptr;
    // The bare mac pointer may be captured here, unlike in the deletions, because nthCondition
    // finishes before this call returns.
    return nthCondition(logic, n, [mac, endpoint, cluster, attribute](const ConditionsList &c) {
        return isDeviceCondition(c) && std::memcmp(c.Macaddr, mac, 8) == 0 && c.Epoint == endpoint &&
               c.Cluster == cluster && c.AttriButeId == attribute;
    });
}

std::shared_ptr<ConditionsList> LogicListGetConditionByMacEpoint(const LogicRecord_t *logic, const uint8_t mac[8],
                                                                 int n) {
    if (mac == nullptr) return nullptr;
    return nthCondition(logic, n, [mac](const ConditionsList &c) {
        return isDeviceCondition(c) && std::memcmp(c.Macaddr, mac, 8) == 0;
    });
}

// To go on after a hit, pass the hit's next as start. A logic that unlinkLogic has taken out has
// no next, so a search started from it tests that logic alone.
LogicNode LogicListGetLogicByAttribute(const LogicNode &start, const uint8_t mac[8], uint8_t endpoint,
                                       uint16_t cluster, uint16_t attribute) {
    ListWalkHold hold(guard());
    for (LogicNode l = start; l; l = l->next)
        if (LogicListGetConditionByAttribute(l.get(), mac, endpoint, cluster, attribute, 1)) return l;
    return nullptr;
}

std::shared_ptr<ConditionsList> LogicListGetConditionByWeather(const LogicRecord_t *logic, int n) {
    return nthCondition(logic, n, [](const ConditionsList &c) { return c.Type == kCondWeather; });
}

LogicNode LogicListGetLogicByWeather(const LogicNode &start) {
    ListWalkHold hold(guard());
    for (LogicNode l = start; l; l = l->next)
        if (LogicListGetConditionByWeather(l.get(), 1)) return l;
    return nullptr;
}

std::shared_ptr<ActionsList> LogicListGetLogicAction(const LogicRecord_t *logic, const uint8_t mac[8],
                                                     uint8_t endpoint) {
    if (logic == nullptr || mac == nullptr) return nullptr;
    ListWalkHold hold(guard());
    // The kind has to be tested too, because kActPassData and kActPassQuery actions also fill
    // MacAddr and Epoint and would otherwise match.
    return chain_Find(logic->p_HeadAction, [mac, endpoint](const ActionsList &a) {
        return a.type == kActDevice && std::memcmp(a.MacAddr, mac, 8) == 0 && a.Epoint == endpoint;
    });
}

void LogicListAddLogic(LogicNode logic) {
    if (!logic) return;
    // New logics go to the head, so last moves only when the list was empty and the node is head
    // and tail at once. The lambda shares ownership, which keeps the logic alive if the change
    // waits for this thread's walk.
    guard().changeLinks([logic] {
        if (g_LogicNum.load() == 0 || !logicList_LastRef()) logicList_LastRef() = logic;
        chain_Push(logicList_HeadRef(), logic);
        g_LogicNum.fetch_add(1);
    });
}

std::shared_ptr<ConditionsList> LogicListAddConditionMember(LogicRecord_t *logic, const ConditionsList *condition) {
    if (logic == nullptr || condition == nullptr) return nullptr;
    auto copy = std::make_shared<ConditionsList>(*condition);
    // The struct copy took over the source's next; it is cleared so the copy does not hold on to a
    // foreign chain.
    copy->next = nullptr;
    // The lambdas keep the raw logic pointer, so the caller has to keep the logic alive until a
    // change put off by its own walk has run.
    int added = chain_EditOrDefer(
        guard(), [logic] { return chain_Count(logic->p_HeadCondition) < kLogicMembersMax ? 1 : 0; },
        [logic, copy] {
            // Tested again, because other additions may have filled the chain between the probe
            // and the change.
            if (chain_Count(logic->p_HeadCondition) >= kLogicMembersMax) return 0;
            chain_Push(logic->p_HeadCondition, copy);
            logic->ConditionNum = static_cast<uint16_t>(chain_Count(logic->p_HeadCondition));
            return 1;
        });
    return added ? copy : nullptr;
}

LogicRecord_t *LogicListAddActionMember2(LogicRecord_t *logic, const ActionsList *action) {
    if (logic == nullptr || action == nullptr) return nullptr;
    auto copy = std::make_shared<ActionsList>(*action);
    copy->next = nullptr;
    int added = chain_EditOrDefer(
        guard(), [logic] { return chain_Count(logic->p_HeadAction) < kLogicMembersMax ? 1 : 0; },
        [logic, copy] {
            if (chain_Count(logic->p_HeadAction) >= kLogicMembersMax) return 0;
            // Appended, unlike conditions, so the actions keep the order in which they were added;
            // composing and parsing a line keep it too.
            chain_Append(logic->p_HeadAction, copy);
            recountActions(*logic);
            return 1;
        });
    return added ? logic : nullptr;
}

LogicRecord_t *LogicListAddAccountMember(LogicRecord_t *logic, const AccountsList *account) {
    if (logic == nullptr || account == nullptr) return nullptr;
    auto copy = std::make_shared<AccountsList>(*account);
    copy->next = nullptr;
    auto hasEqual = [logic, copy] {
        return chain_Find(logic->p_HeadAccount, [&copy](const AccountsList &a) { return accountsEqual(a, *copy); }) !=
               nullptr;
    };
    // 1 appended or already there, 0 full.
    int result = chain_EditOrDefer(
        guard(), [logic, hasEqual] { return hasEqual() || chain_Count(logic->p_HeadAccount) < kLogicMembersMax ? 1 : 0; },
        [logic, copy, hasEqual] {
            // Looked for before the limit, so an account that is already there succeeds even when
            // the chain is full.
            if (hasEqual()) return 1;
            if (chain_Count(logic->p_HeadAccount) >= kLogicMembersMax) return 0;
            chain_Append(logic->p_HeadAccount, copy);
            recountAccounts(*logic);
            return 1;
        });
    return result ? logic : nullptr;
}

int LogicListDelActionMember(uint16_t logicId, const char *macText, uint8_t endpoint) {
    if (macText == nullptr) return 0;
    // Copied because the predicate may run after the caller's buffer is gone; strnlen keeps the
    // read within 16 bytes when there is no terminator.
    std::string text(macText, strnlen(macText, 16));
    return deleteActionAndRewrite(logicId, [text, endpoint](const ActionsList &a) {
        return a.type == kActDevice && a.Epoint == endpoint && macTextEquals(a.MacAddr, text.c_str());
    });
}

// Takes out one matching action at a call, whatever its endpoint, and does not store the logic.
int LogicListDelActionMemberByMac(LogicRecord_t *logic, const uint8_t mac[8]) {
    if (logic == nullptr || mac == nullptr) return 0;
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    auto pred = [key](const ActionsList &a) {
        return a.type == kActDevice && std::memcmp(a.MacAddr, key.data(), 8) == 0;
    };
    ListDelFlagRaise raised(guard());
    return chain_EditOrDefer(
        guard(), [logic, pred] { return chain_Find(logic->p_HeadAction, pred) ? 1 : 0; },
        [logic, pred] {
            if (!chain_Unlink(logic->p_HeadAction, pred)) return 0;
            recountActions(*logic);
            return 1;
        });
}

// The delay is compared for whatever kind the caller gives, though parseAction fills
// type7DelayTime for kActDelay alone.
int LogicListDelActionType7(uint16_t logicId, uint8_t kind, uint16_t delay) {
    return deleteActionAndRewrite(logicId, [kind, delay](const ActionsList &a) {
        return a.type == kind && a.type7DelayTime == delay;
    });
}

int LogicListDelActionNumber_Group(uint16_t logicId, uint8_t kind, uint16_t id, uint16_t conditionId) {
    if (kind < kActScene || kind > kActDelay) return 0;
    return deleteActionAndRewrite(logicId, [kind, id, conditionId](const ActionsList &a) {
        // kActEnableCondition actions may share a GSId and differ in ConditionId, so both must
        // match. For the other kinds conditionId is ignored: kActScene with id 5 matches whatever
        // is passed for it.
        return a.type == kind && a.GSId == id && (kind != kActEnableCondition || a.ConditionId == conditionId);
    });
}

int LogicListDelAccountsMember(uint16_t logicId, const char *account) {
    if (account == nullptr) return 0;
    std::string key(account, strnlen(account, 16));
    // The first 16 characters decide, so accounts that differ later on count as the same here.
    auto pred = [key](const AccountsList &a) { return std::strncmp(a.Account, key.c_str(), 16) == 0; };
    ListDelFlagRaise raised(guard());
    return chain_EditOrDefer(
        guard(),
        [logicId, pred] {
            LogicNode l = findLogic(logicId);
            return l && chain_Find(l->p_HeadAccount, pred) ? 1 : 0;
        },
        [logicId, pred] {
            LogicNode l = findLogic(logicId);
            if (!l || !chain_Unlink(l->p_HeadAccount, pred)) return 0;
            recountAccounts(*l);
            rewrite(*l);
            return 1;
        });
}

// A known logic is rewritten and gives 1 even when it had no accounts.
int LogicListClearAccountsMember(uint16_t logicId) {
    ListDelFlagRaise raised(guard());
    int found = chain_EditOrDefer(
        guard(), [logicId] { return findLogic(logicId) ? 1 : 0; },
        [logicId] {
            LogicNode l = findLogic(logicId);
            if (!l) return 0;
            chain_Drop(l->p_HeadAccount);
            l->AccountNum = 0;
            rewrite(*l);
            return 1;
        });
    return found ? 1 : 2;
}

int LogicListDelCondition(LogicRecord_t *logic, uint16_t conditionId) {
    if (logic == nullptr) return 255;
    auto pred = [conditionId](const ConditionsList &c) { return c.ConditionId == conditionId; };
    ListDelFlagRaise raised(guard());
    return chain_EditOrDefer(
        guard(), [logic, pred] { return chain_Find(logic->p_HeadCondition, pred) ? 1 : 0; },
        [logic, pred] {
            if (!chain_Unlink(logic->p_HeadCondition, pred)) return 0;
            logic->ConditionNum = static_cast<uint16_t>(chain_Count(logic->p_HeadCondition));
            return 1;
        });
}

// Takes the logic out of memory; its stored line is deleted separately by LogicDbRemoveLogicById.
int LogicListRemoveLogic(uint16_t id) {
    ListDelFlagRaise raised(guard());
    // unlinkLogic clears the node's next, which would cut short a walk standing on it, so inside
    // this thread's walk the unlink is put off. The 1 returned then rests on the look-up made now;
    // the lambda looks again and does nothing if the logic is gone by then.
    if (guard().walkingOnThisThread()) {
        if (!findLogic(id)) return 0;
        guard().changeLinks([id] {
            LogicNode l = unlinkLogic(id);
            if (l) announceRemoved(l);
        });
        return 1;
    }
    LogicNode removed;
    {
        // This hold ends before the weather notices go out, so they do not keep walkers waiting;
        // removed keeps the node alive for them.
        ListEditHold hold(guard());
        removed = unlinkLogic(id);
    }
    if (!removed) return 0;
    announceRemoved(removed);
    return 1;
}

void LogicListRemoveAllLogic() {
    // The ids are collected first, because removals asked for inside the walk would be put off
    // until it ends.
    std::vector<uint16_t> ids;
    {
        ListWalkHold hold(guard());
        for (LogicNode l = logicList_HeadRef(); l; l = l->next) ids.push_back(l->LogicId);
    }
    for (uint16_t id : ids) LogicListRemoveLogic(id);
    // The removals above leave the stored lines in place, so the table is emptied as a whole
    // afterwards.
    logicTable_Truncate();
}
