// The persistent worker pool of the fast evaluation (thread_pool.h).
//
// A run is published as a job: the task function and its context, and one
// 64-bit claim word that holds the job's generation (24 bits), how many
// workers may take part (8 bits), the task count and the next task (16 bits
// each).  Workers and the caller claim tasks by advancing that word, so a
// worker that arrives late, after its job is over, finds another generation
// and claims nothing; a successful claim makes the job's function and
// context, written before the word was published, visible.  The caller
// claims tasks too and returns once every task of its job has run; it never
// waits for a worker to wake up, so a sleeping worker costs nothing but its
// share of the work.
//
// Only POSIX threads and C++ atomics: no objects with destructors at process
// exit, and after fork the child re-initialises the pool's lock and condition
// variable and forgets the workers (which do not exist there).
#include "evaluation/thread_pool.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace eam_pool {

namespace {

// The claim word.
constexpr uint64_t word(uint32_t gen, int workers, int ntasks, int next) {
    return (static_cast<uint64_t>(gen & 0xffffffu) << 40) | (static_cast<uint64_t>(workers) << 32) |
           (static_cast<uint64_t>(ntasks) << 16) | static_cast<uint64_t>(next);
}
constexpr uint32_t word_gen(uint64_t v) { return static_cast<uint32_t>(v >> 40); }
constexpr int word_workers(uint64_t v) { return static_cast<int>((v >> 32) & 0xffu); }
constexpr int word_ntasks(uint64_t v) { return static_cast<int>((v >> 16) & 0xffffu); }
constexpr int word_next(uint64_t v) { return static_cast<int>(v & 0xffffu); }

// The pool's state.  `task` and `ctx` are written only by the caller that
// holds run_lock, once every task of the earlier job has run, before it
// publishes the new claim word.
struct Pool {
    pthread_mutex_t run_lock = PTHREAD_MUTEX_INITIALIZER;  // one run at a time
    pthread_mutex_t sleep_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    std::atomic<uint64_t> claim{0};       // the claim word of the current job
    std::atomic<int> done{0};             // tasks of the current job finished
    std::atomic<uint32_t> generation{0};  // of the current job (all 32 bits)
    std::atomic<int> sleepers{0};         // workers blocked on `wake`
    void (*task)(void*, int) = nullptr;
    void* ctx = nullptr;
    int started = 0;  // worker threads running in this process
    int threads = 1;  // the count in use
    // The run between start and finish (written with run_lock held): its
    // generation and task count; a run on the calling thread alone (local)
    // claims with local_next and keeps its task apart from the workers'.
    uint32_t gen = 0;
    int ntasks = 0;
    bool local = false;
    int local_next = 0;
    void (*local_task)(void*, int) = nullptr;
    void* local_ctx = nullptr;
};

Pool pool;

// Claims the next task of the job whose claim word had generation `gen`;
// -1 when none is left, or the job is over.
int claim_task(uint32_t gen) {
    uint64_t v = pool.claim.load(std::memory_order_acquire);
    for (;;) {
        if (word_gen(v) != (gen & 0xffffffu) || word_next(v) >= word_ntasks(v)) return -1;
        if (pool.claim.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return word_next(v);
    }
}

// Runs tasks of the job of generation `gen` until none is left.
void work(uint32_t gen) {
    for (int t; (t = claim_task(gen)) >= 0;) {
        pool.task(pool.ctx, t);
        pool.done.fetch_add(1, std::memory_order_release);
    }
}

void* worker_main(void* arg) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    uint32_t seen = pool.generation.load(std::memory_order_acquire);
    for (;;) {
        // Spin for the next job for a while, then sleep until one is published.
        const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us);
        uint32_t gen = pool.generation.load(std::memory_order_acquire);
        for (int k = 0; gen == seen; ++k) {
            cpu_relax();
            gen = pool.generation.load(std::memory_order_acquire);
            if (gen == seen && (k & 255) == 255 && std::chrono::steady_clock::now() > spin_end) {
                pthread_mutex_lock(&pool.sleep_lock);
                pool.sleepers.fetch_add(1, std::memory_order_seq_cst);
                while ((gen = pool.generation.load(std::memory_order_seq_cst)) == seen)
                    pthread_cond_wait(&pool.wake, &pool.sleep_lock);
                pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
                pthread_mutex_unlock(&pool.sleep_lock);
            }
        }
        seen = gen;
        // Take part if this job wants this worker.
        const uint64_t v = pool.claim.load(std::memory_order_acquire);
        if (word_gen(v) == (gen & 0xffffffu) && index < word_workers(v)) work(gen);
    }
    return nullptr;
}

// Starts workers until `want` run (called with run_lock held).  Workers block
// every signal, so that signals reach the threads that expect them.  Returns
// how many run; fewer than asked when the system refuses a thread.
int start_workers(int want) {
    if (pool.started >= want) return pool.started;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (pool.started < want) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        const int rc = pthread_create(&t, &attr, worker_main, reinterpret_cast<void*>(intptr_t{pool.started}));
        pthread_attr_destroy(&attr);
        if (rc != 0) break;
        ++pool.started;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pool.started;
}

// fork: the lock is held across it, so the child gets it in a known state;
// the child has no workers.
void before_fork() { pthread_mutex_lock(&pool.run_lock); }
void after_fork_parent() { pthread_mutex_unlock(&pool.run_lock); }
void after_fork_child() {
    pthread_mutex_init(&pool.run_lock, nullptr);
    pthread_mutex_init(&pool.sleep_lock, nullptr);
    pthread_cond_init(&pool.wake, nullptr);
    pool.sleepers.store(0);
    pool.started = 0;
}

int clamp_threads(long n) { return n < 1 ? 1 : n > max_threads ? max_threads : static_cast<int>(n); }

// The count from EAM_NUM_THREADS, 1 when it is not set or not valid.
int initial_threads() {
    const char* text = std::getenv("EAM_NUM_THREADS");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\n')) ++end;
    if (end == text || *end != '\0' || n < 1 || n > max_threads) {
        std::fprintf(stderr, "eam: EAM_NUM_THREADS='%.40s' is not a whole number from 1 to %d; using 1 thread\n",
                     text, max_threads);
        return 1;
    }
    return static_cast<int>(n);
}

// At load: the thread count and the fork handlers.
struct Init {
    Init() {
        pool.threads = initial_threads();
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    }
};
Init init;

}  // namespace

int num_threads() { return pool.threads; }

// The thread count of a run: at most the count in use and the task count.
static int run_threads(int ntasks, int threads) {
    if (ntasks > max_tasks) threads = 1;  // beyond the claim word's task field
    if (threads > pool.threads) threads = pool.threads;
    if (threads > ntasks) threads = ntasks;
    return threads;
}

void start(int ntasks, int threads, void (*task)(void*, int), void* ctx) {
    threads = run_threads(ntasks, threads);
    pthread_mutex_lock(&pool.run_lock);
    pool.ntasks = ntasks;
    pool.local = threads <= 1;
    if (pool.local) {
        pool.local_next = 0;
        pool.local_task = task;
        pool.local_ctx = ctx;
        return;
    }
    const int started = start_workers(threads - 1);
    const int workers = started < threads - 1 ? started : threads - 1;
    pool.task = task;
    pool.ctx = ctx;
    pool.done.store(0, std::memory_order_relaxed);
    const uint32_t gen = pool.generation.load(std::memory_order_relaxed) + 1;
    pool.gen = gen;
    pool.claim.store(word(gen, workers, ntasks, 0), std::memory_order_release);
    pool.generation.store(gen, std::memory_order_seq_cst);
    if (pool.sleepers.load(std::memory_order_seq_cst) > 0) {
        pthread_mutex_lock(&pool.sleep_lock);
        pthread_cond_broadcast(&pool.wake);
        pthread_mutex_unlock(&pool.sleep_lock);
    }
}

bool help() {
    if (pool.local) {
        if (pool.local_next >= pool.ntasks) return false;
        pool.local_task(pool.local_ctx, pool.local_next++);
        return true;
    }
    const int t = claim_task(pool.gen);
    if (t < 0) return false;
    pool.task(pool.ctx, t);
    pool.done.fetch_add(1, std::memory_order_release);
    return true;
}

void finish() {
    while (help()) {
    }
    if (!pool.local)
        while (pool.done.load(std::memory_order_acquire) < pool.ntasks) cpu_relax();
    pthread_mutex_unlock(&pool.run_lock);
}

void run(int ntasks, int threads, void (*task)(void*, int), void* ctx) {
    // On one thread: the tasks in order, and nothing of the pool touched.
    if (run_threads(ntasks, threads) <= 1) {
        for (int t = 0; t < ntasks; ++t) task(ctx, t);
        return;
    }
    start(ntasks, threads, task, ctx);
    finish();
}

}  // namespace eam_pool

extern "C" int eam_set_num_threads(int n) {
    eam_pool::pool.threads = eam_pool::clamp_threads(n);
    return eam_pool::pool.threads;
}

extern "C" int eam_get_num_threads() { return eam_pool::pool.threads; }
