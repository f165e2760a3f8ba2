// The client lists of the servers: singly linked records behind a head record that holds the listening socket.
// Callers hold their list's lock.
#pragma once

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
