// A general worker pool: a fixed number of threads take jobs (a function and its argument) from one FIFO queue.
// Nothing in the gateway starts one. The pool owns its threads: thpool_destroy wakes and joins them all.
// Locks: the queue's rwmutex, the counts' thcount_lock; never both at once.
#pragma once

struct thpool_;
using threadpool = thpool_ *;

// Starts num_threads workers (negative: 0) and returns once all are alive; none when it could not.
threadpool thpool_init(int num_threads);
// Queues a job at the rear: 0, or -1.
int thpool_add_work(threadpool thpool_p, void (*function_p)(void *), void *arg_p);
// Blocks until the queue is empty and no worker is working.
void thpool_wait(threadpool thpool_p);
// Holds every worker of every pool (SIGUSR1) until thpool_resume.
void thpool_pause(threadpool thpool_p);
void thpool_resume(threadpool thpool_p);
int thpool_num_threads_working(threadpool thpool_p);
// Stops the workers (each finishes the job it runs), joins them and releases the pool; queued jobs are dropped.
void thpool_destroy(threadpool thpool_p);
