// The client lists of the servers: singly linked records behind a head record that holds the listening socket.
// Callers hold their list's lock.
#pragma once
#include <unistd.h>

// Appends rec after the last record.
template <class Record>
void socketlist_Append(Record *head, Record *rec) {
    Record *tail = head;
    while (tail->next) tail = tail->next;
    tail->next = rec;
}

// Unlinks the first client record of the socket (never the head) and hands it to the caller; null when none.
template <class Record>
Record *socketlist_Unlink(Record *head, int socketFd) {
    for (Record *prev = head; prev && prev->next; prev = prev->next) {
        Record *n = prev->next;
        if (n->socketFd != socketFd) continue;
        prev->next = n->next;
        return n;
    }
    return nullptr;
}

// Empties the list, head included: every socket closed and every record freed.
template <class Record>
void socketlist_CloseAll(Record *&head) {
    Record *r = head;
    head = nullptr;
    while (r) {
        Record *next = r->next;
        ::close(r->socketFd);
        delete r;
        r = next;
    }
}
