// Singly linked chains of shared nodes, as the guarded record lists and their member lists use them.
// A node handed out stays valid while its holder keeps it. Callers hold the list's guard as its header says.
#pragma once
#include <cstddef>
#include <memory>
#include <utility>

template <typename T>
size_t chain_Count(const std::shared_ptr<T> &head) {
    size_t n = 0;
    for (const T *p = head.get(); p != nullptr; p = p->next.get()) ++n;
    return n;
}

template <typename T>
std::shared_ptr<T> chain_Tail(const std::shared_ptr<T> &head) {
    std::shared_ptr<T> n = head;
    while (n && n->next) n = n->next;
    return n;
}

template <typename T>
void chain_Append(std::shared_ptr<T> &head, std::shared_ptr<T> node) {
    node->next = nullptr;
    std::shared_ptr<T> tail = chain_Tail(head);
    (tail ? tail->next : head) = std::move(node);
}

template <typename T>
void chain_Push(std::shared_ptr<T> &head, std::shared_ptr<T> node) {
    node->next = head;
    head = std::move(node);
}

// Unlinks the first node that matches and returns it (none when nothing matches).
template <typename T, typename Pred>
std::shared_ptr<T> chain_Unlink(std::shared_ptr<T> &head, Pred pred) {
    std::shared_ptr<T> prev;
    for (std::shared_ptr<T> n = head; n; prev = n, n = n->next) {
        if (!pred(*n)) continue;
        (prev ? prev->next : head) = n->next;
        n->next = nullptr;
        return n;
    }
    return nullptr;
}

template <typename T, typename Pred>
std::shared_ptr<T> chain_Find(const std::shared_ptr<T> &head, Pred pred) {
    for (std::shared_ptr<T> n = head; n; n = n->next)
        if (pred(*n)) return n;
    return nullptr;
}

// Drops a chain node by node, so a long chain never recurses in the destructors.
template <typename T>
void chain_Drop(std::shared_ptr<T> &head) {
    std::shared_ptr<T> n = std::move(head);
    head = nullptr;
    while (n) n = std::move(n->next);
}

// A copy of every node of a chain, in order (members copied by value, links rebuilt).
template <typename T>
std::shared_ptr<T> chain_Copy(const std::shared_ptr<T> &head) {
    std::shared_ptr<T> out;
    std::shared_ptr<T> tail;
    for (const T *p = head.get(); p != nullptr; p = p->next.get()) {
        auto n = std::make_shared<T>(*p);
        n->next = nullptr;
        (tail ? tail->next : out) = n;
        tail = n;
    }
    return out;
}

#include "store/list_guard.h"

// Runs change() under the guard's exclusive hold and answers its result. Inside this thread's own walk the
// links cannot change at once: probe() answers what the change will find, and the change runs (when the
// probe found something to change) as soon as the walk ends.
template <typename Probe, typename Change>
int chain_EditOrDefer(ListGuard &guard, Probe probe, Change change) {
    if (guard.walkingOnThisThread()) {
        int result = probe();
        if (result > 0) guard.changeLinks([change]() mutable { change(); });
        return result;
    }
    ListEditHold hold(guard);
    return change();
}
