#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/CorvelContext.h"
#include "Engine/CorvelThreads.h"

using namespace Corvel3D;

namespace {

// Polls a condition for up to five seconds.
template <typename Predicate>
bool WaitFor(Predicate predicate) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A worker in the server's style: poll the stop event, work, sleep.
struct tWorker {
  Signalable stop;
  std::atomic<int> passes{0};
};

int WorkerBody(Thread*, void* pUser) {
  auto* worker = static_cast<tWorker*>(pUser);
  while (!worker->stop.Test()) {
    ++worker->passes;
    OS::Sleep(1);
  }
  return 42;
}

struct ScopedAsserts {
  bool previous = g_bAsserts;
  explicit ScopedAsserts(bool on) { g_bAsserts = on; }
  ~ScopedAsserts() { g_bAsserts = previous; }
};

}  // namespace

TEST(CLockable, IsRecursive) {
  CLockable lock;
  lock.Lock();
  lock.Lock();
  lock.Unlock();
  lock.Unlock();
  // Free again: another thread can take it.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    taken = lock.TryLock();
    if (taken)
      lock.Unlock();
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(CLockable, ExcludesOtherThreads) {
  CLockable lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<CLockable> guard(lock);
        ++counter;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 80000);

  lock.Lock();
  std::atomic<bool> taken{true};
  std::thread other([&] { taken = lock.TryLock(); });
  other.join();
  EXPECT_FALSE(taken);
  lock.Unlock();
}

TEST(CSemaphore, CountsPostsAndWakesAWaiter) {
  CSemaphore semaphore(2);
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    semaphore.Wait();
    passed = true;
  });
  semaphore.Post();
  waiter.join();
  EXPECT_TRUE(passed);
  EXPECT_FALSE(semaphore.TryWait());
}

TEST(Signalable, ManualResetStaysRaisedUntilReset) {
  Signalable event;
  EXPECT_FALSE(event.IsAutoReset());
  EXPECT_FALSE(event.Test());
  event.Signal();  // nobody waits: returns at once
  EXPECT_TRUE(event.Test());
  EXPECT_TRUE(event.Test());
  event.Reset();
  EXPECT_FALSE(event.Test());
}

TEST(Signalable, AutoResetIsConsumedByTest) {
  Signalable event(true);
  event.Signal();
  EXPECT_TRUE(event.Test());
  EXPECT_FALSE(event.Test());
}

TEST(Signalable, SignalReleasesEveryWaiter) {
  Signalable event;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      event.Wait();
      ++woken;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken.load(), 0);
  event.Signal();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(woken.load(), 3);
  event.Wait();  // already raised: returns at once
}

TEST(Signalable, RaisedFromAnotherThreadIsSeenByPolling) {
  Signalable event;
  std::thread raiser([&] { event.Signal(); });
  EXPECT_TRUE(WaitFor([&] { return event.Test(); }));
  raiser.join();
}

TEST(Thread, StartRunJoin) {
  tWorker worker;
  CThreadCB thread("TestWorker", &WorkerBody, &worker);
  EXPECT_FALSE(thread.IsStarted());
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsStarted());
  EXPECT_TRUE(WaitFor([&] { return thread.IsRunning() && worker.passes > 0; }));

  worker.stop.Signal();
  int exitCode = 0;
  EXPECT_TRUE(thread.Join(&exitCode));
  EXPECT_EQ(exitCode, 42);
  EXPECT_FALSE(thread.IsStarted());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Join());
}

TEST(Thread, SecondStartFails) {
  ScopedAsserts quiet(false);
  tWorker worker;
  CThreadCB thread("TestWorker", &WorkerBody, &worker);
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  worker.stop.Signal();
  EXPECT_TRUE(thread.Join());
}

namespace {
struct tNamedThread : Thread {
  Signalable go;
  std::string seenName;
  tNamedThread() : Thread("NamedWorker") {}
  int Main() override {
    go.Wait();  // Start has named the thread by the time it returns
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seenName = name;
    return 7;
  }
};
}  // namespace

TEST(Thread, GetsItsSystemName) {
  tNamedThread thread;
  ASSERT_TRUE(thread.Start());
  thread.go.Signal();
  int exitCode = 0;
  ASSERT_TRUE(thread.Join(&exitCode));
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(thread.seenName, "NamedWorker");
}

TEST(Thread, DestroyingARunningThreadDetachesIt) {
  auto worker = std::make_shared<tWorker>();
  struct tHolder {
    std::shared_ptr<tWorker> worker;
  };
  auto* holder = new tHolder{worker};
  auto body = [](Thread*, void* pUser) -> int {
    std::unique_ptr<tHolder> owned(static_cast<tHolder*>(pUser));
    while (!owned->worker->stop.Test())
      OS::Sleep(1);
    ++owned->worker->passes;
    return 0;
  };
  {
    CThreadCB thread("Detached", body, holder);
    ASSERT_TRUE(thread.Start());
  }  // destroyed while its body still runs
  worker->stop.Signal();
  EXPECT_TRUE(WaitFor([&] { return worker->passes.load() == 1 && worker.use_count() == 1; }));
}

namespace {
std::vector<std::string>* g_pFinalised = nullptr;
void FinaliseString(void* pItem) {
  auto* text = static_cast<std::string*>(pItem);
  if (g_pFinalised)
    g_pFinalised->push_back(*text);
  delete text;
}
}  // namespace

TEST(CPumpedEventLoop, HandsItemsOverInOrder) {
  std::vector<std::string> finalised;
  g_pFinalised = &finalised;
  {
    CPumpedEventLoop loop(&FinaliseString);
    std::vector<std::string> handled;
    auto handler = [&](void* pItem) { handled.push_back(*static_cast<std::string*>(pItem)); };
    EXPECT_EQ(loop.Pump(handler), 0u);

    loop.Queue(new std::string("a"));
    loop.Queue(new std::string("b"));
    EXPECT_TRUE(loop.GetQueuedEvent().Test());
    EXPECT_EQ(loop.Pump(handler), 2u);
    EXPECT_FALSE(loop.GetQueuedEvent().Test());
    EXPECT_FALSE(loop.HasQueued());
    EXPECT_EQ(handled, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(finalised, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(loop.Pump(handler), 0u);

    loop.Queue(new std::string("left"));
  }  // the destructor finalises what is left
  EXPECT_EQ(finalised.back(), "left");
  g_pFinalised = nullptr;
}

TEST(CPumpedEventLoop, ClearFinalisesQueuedThenInWork) {
  std::vector<std::string> finalised;
  g_pFinalised = &finalised;
  CPumpedEventLoop loop(&FinaliseString);
  loop.Queue(new std::string("work1"));
  loop.Queue(new std::string("work2"));
  // While the consumer handles the first batch, the producer queues more, and the
  // queue is cleared from inside the handler.
  bool cleared = false;
  loop.Pump([&](void*) {
    if (cleared)
      return;
    cleared = true;
    loop.Queue(new std::string("queued1"));
    loop.Queue(new std::string("queued2"));
    loop.Clear();
  });
  EXPECT_EQ(finalised, (std::vector<std::string>{"queued1", "queued2", "work1", "work2"}));
  EXPECT_FALSE(loop.GetQueuedEvent().Test());
  EXPECT_FALSE(loop.HasQueued());
  g_pFinalised = nullptr;
}

TEST(CPumpedEventLoop, ProducerThreadToConsumer) {
  CPumpedEventLoop loop([](void* pItem) { delete static_cast<int*>(pItem); });
  constexpr int kItems = 2000;
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i)
      loop.Queue(new int(i));
  });
  std::vector<int> received;
  EXPECT_TRUE(WaitFor([&] {
    loop.Pump([&](void* pItem) { received.push_back(*static_cast<int*>(pItem)); });
    return received.size() == size_t(kItems);
  }));
  producer.join();
  ASSERT_EQ(received.size(), size_t(kItems));
  for (int i = 0; i < kItems; ++i)
    ASSERT_EQ(received[size_t(i)], i);
}
