// Worker threads: suspended start, RunOnUiThread's order, blocking and exceptions, and a
// destructor that serves the worker's calls while it waits; the work pool under every stage; the
// meter of the waits.
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/memory_budget.h"
#include "platform/thread.h"
#include "platform/wait_meter.h"
#include "platform/work_pool.h"
#include "test_support.h"

namespace {

class Worker : public TThread {
 public:
  explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {}
  ~Worker() override { WaitFor(); }
  void Call(const std::function<void()>& call) { RunOnUiThread(call); }

  std::atomic<bool> ran{false};

 protected:
  void Execute() override {
    ran = true;
    body_(*this);
  }

 private:
  std::function<void(Worker&)> body_;
};

bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A log both threads write to.
class Log {
 public:
  void Add(const QString& line) {
    std::lock_guard lock(mutex_);
    lines_ << line;
  }
  QStringList Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  QStringList lines_;
};

}  // namespace

class TestThread : public QObject {
  Q_OBJECT
 private slots:
  void nothingRunsBeforeStart();
  void destroyedUnstartedNeverRuns();
  void callsRunOnUiThreadInOrderWhileWorkerWaits();
  void exceptionComesBackToWorker();
  void escapedExceptionIsKept();
  void destructorServesCallsWhileWaiting();
  void callFromUiThreadRunsAtOnce();
  void memoryBudgetMakesLateComersWait();
  void memoryBudgetServesOversizedRequestAlone();
  void workersFollowTheProcessorsAllowed();
  void cleanup() { WorkPool::LimitForTesting(-1); }
  void poolDoesEveryPieceOnce_data();
  void poolDoesEveryPieceOnce();
  void poolStopsAtTheFirstError_data();
  void poolStopsAtTheFirstError();
  void meterCountsTheWaitsItIsHanded();
};

void TestThread::nothingRunsBeforeStart() {
  Worker worker([](Worker&) {});
  QTest::qWait(50);
  QVERIFY(!worker.ran);
  QVERIFY(!worker.Finished());
  worker.Start();
  QTRY_VERIFY(worker.Finished());
  QVERIFY(worker.ran);
}

void TestThread::destroyedUnstartedNeverRuns() {
  std::atomic<bool> ran{false};
  {
    Worker worker([&ran](Worker&) { ran = true; });
  }  // the destructor's terminate request comes before its start
  QVERIFY(!ran);
}

void TestThread::callsRunOnUiThreadInOrderWhileWorkerWaits() {
  Log log;
  Worker worker([&log](Worker& self) {
    for (int i = 0; i < 5; ++i) {
      self.Call([&log, i] {
        QThread::msleep(5);  // the worker must still be waiting when this ends
        log.Add(QString("call %1 %2").arg(i).arg(OnMainThread() ? "ui" : "worker"));
      });
      log.Add(QString("after %1").arg(i));
    }
  });
  worker.Start();
  QTRY_VERIFY(worker.Finished());
  QStringList expected;
  for (int i = 0; i < 5; ++i) expected << QString("call %1 ui").arg(i) << QString("after %1").arg(i);
  QCOMPARE(log.Lines(), expected);
  QVERIFY(!worker.FatalException());
}

void TestThread::exceptionComesBackToWorker() {
  Log log;
  Worker worker([&log](Worker& self) {
    try {
      self.Call([] { throw EInOutError("from the UI thread"); });
      log.Add("not raised");
    } catch (const EInOutError& e) {
      log.Add(QString("caught: ") + e.what());
    }
    self.Call([&log] { log.Add("second call"); });
  });
  worker.Start();
  QTRY_VERIFY(worker.Finished());
  QCOMPARE(log.Lines(), (QStringList{"caught: from the UI thread", "second call"}));
  QVERIFY(!worker.FatalException());
}

void TestThread::escapedExceptionIsKept() {
  Log log;
  Worker worker([&log](Worker& self) {
    self.Call([] { throw EJPEG("bad picture"); });  // passes back and ends the body
    log.Add("not reached");
  });
  worker.Start();
  QTRY_VERIFY(worker.Finished());
  QVERIFY(log.Lines().isEmpty());
  QVERIFY(worker.FatalException());
  QVERIFY_THROWS_EXCEPTION(EJPEG, std::rethrow_exception(worker.FatalException()));
}

void TestThread::destructorServesCallsWhileWaiting() {
  Log log;
  {
    Worker worker([&log](Worker& self) {
      for (int i = 0; i < 3; ++i) self.Call([&log, i] { log.Add(QString("call %1 %2").arg(i).arg(OnMainThread() ? "ui" : "worker")); });
    });
    worker.Start();
    // No event loop runs here: only the destructor's wait can serve the calls.
  }
  QCOMPARE(log.Lines(), (QStringList{"call 0 ui", "call 1 ui", "call 2 ui"}));
}

void TestThread::callFromUiThreadRunsAtOnce() {
  bool ran = false;
  Worker worker([](Worker&) {});
  worker.Call([&ran] { ran = OnMainThread(); });
  QVERIFY(ran);
}

// Two shares that do not fit together: the second waits until the first is given back.
void TestThread::memoryBudgetMakesLateComersWait() {
  MemoryBudget budget(100);
  std::optional<MemoryBudget::Share> first(std::in_place, budget, 60);
  std::atomic<bool> secondHeld{false};
  std::atomic<int64_t> takenWhileHeld{-1};
  std::thread second([&] {
    MemoryBudget::Share share(budget, 60);
    secondHeld = true;
    takenWhileHeld = budget.Taken();
  });
  QTRY_COMPARE(budget.Waiting(), 1);
  QTest::qWait(50);
  QVERIFY(!secondHeld);
  QCOMPARE(budget.Taken(), 60);
  first.reset();
  second.join();
  QVERIFY(secondHeld);
  QCOMPARE(takenWhileHeld.load(), int64_t{60});
  QCOMPARE(budget.Taken(), 0);
}

// A share larger than the whole budget is served once nothing else is taken, and a later small
// request that would fit does not overtake it (else a stream of small ones could starve it).
void TestThread::memoryBudgetServesOversizedRequestAlone() {
  MemoryBudget budget(100);
  std::optional<MemoryBudget::Share> small(std::in_place, budget, 10);
  std::mutex orderMutex;
  std::vector<int> order;
  auto served = [&](int who) {
    std::lock_guard lock(orderMutex);
    order.push_back(who);
  };
  std::thread big([&] {
    MemoryBudget::Share share(budget, 500);
    served(1);
    QTest::qSleep(20);  // held a while, so the later request must wait for it
  });
  QTRY_COMPARE(budget.Waiting(), 1);
  std::thread later([&] {
    MemoryBudget::Share share(budget, 10);
    served(2);
  });
  QTRY_COMPARE(budget.Waiting(), 2);
  QTest::qWait(50);
  QCOMPARE(budget.Taken(), 10);  // neither served while the first share is held
  small.reset();
  big.join();
  later.join();
  QCOMPARE(order, (std::vector<int>{1, 2}));
  QCOMPARE(budget.Taken(), 0);
  QCOMPARE(budget.Waiting(), 0);
}

// The worker count is the processors the process may run on (taskset, a container's cpuset, a
// process affinity on Windows), not the machine's.
void TestThread::workersFollowTheProcessorsAllowed() {
  const int all = DefaultWorkerCount();
  QVERIFY(all >= 1 && all <= int(std::max(1u, std::thread::hardware_concurrency())));
  {
    const std::shared_ptr<void> confined = RunOnOneProcessor();
    QVERIFY(confined);
    QCOMPARE(DefaultWorkerCount(), 1);
  }
  QCOMPARE(DefaultWorkerCount(), all);
}

void TestThread::poolDoesEveryPieceOnce_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<int>("limit");    // the threads the system gives (-1: as many as asked for)
  QTest::addColumn<int>("threads");  // the pool's
  QTest::newRow("one") << 1 << -1 << 1;
  QTest::newRow("eight") << 8 << -1 << 8;
  QTest::newRow("the system gives three of eight") << 8 << 3 << 3;
  // The threads that wait for the results do the work.
  QTest::newRow("the system gives none") << 8 << 0 << 0;
}

// Each piece is handed out once and done once, in whatever order, whatever threads the system
// gives: with none, by the thread that waits.
void TestThread::poolDoesEveryPieceOnce() {
  QFETCH(int, workers);
  QFETCH(int, limit);
  QFETCH(int, threads);
  WorkPool::LimitForTesting(limit);
  constexpr int kPieces = 2000;
  std::vector<int> done(kPieces, 0);
  int next = 0, finished = 0;
  std::atomic<bool> go{false};  // the pieces wait while the pool is made: no thread ends meanwhile
  WorkPool pool(workers, [&](bool* end) -> WorkPool::Work {
    if (next == kPieces) {
      *end = true;
      return {};
    }
    return [&, i = next++](WorkPool::Lock& lock) {
      WorkPool::Unlocked(lock, [&] {
        while (!go) std::this_thread::yield();
        ++done[size_t(i)];
      });
      ++finished;
    };
  });
  go = true;
  QCOMPARE(pool.Threads(), threads);
  WorkPool::Lock lock(pool.Mutex());
  pool.Wait(lock, [&] { return finished == kPieces; });
  QVERIFY(std::all_of(done.begin(), done.end(), [](int n) { return n == 1; }));
}

void TestThread::poolStopsAtTheFirstError_data() {
  QTest::addColumn<int>("workers");
  QTest::newRow("one worker") << 1;
  QTest::newRow("four workers") << 4;
}

// InParallel raises the first error once the threads have stopped, and starts nothing once it has
// it. With one worker that is exactly the pieces up to the failing one. With more, the others may
// start pieces while the failing one unwinds (under Wine, an unwinding took long enough for
// thousands of them): how many is the scheduler's, so only the error is checked.
void TestThread::poolStopsAtTheFirstError() {
  QFETCH(int, workers);
  std::atomic<int> started{0};
  try {
    InParallel(workers, 100000, [&](size_t i) {
      ++started;
      if (i == 10) throw EReadError("the tenth");
    });
    QFAIL("no error");
  } catch (const EReadError& e) {
    QCOMPARE(e.Message(), std::string("the tenth"));
  }
  if (workers == 1) QCOMPARE(started.load(), 11);
}

// A meter counts what it is handed: a pool's threads with nothing to start (work), a decode's file
// (the file system) and its wait for the buffer budget (memory), each at least as long as the test
// makes it; nothing where no meter is handed. (Lower bounds only: no figure of speed.)
void TestThread::meterCountsTheWaitsItIsHanded() {
  WaitMeter meter;
  {
    bool go = false;
    WorkPool pool(
        2,
        [&](bool* end) -> WorkPool::Work {
          *end = go;
          return {};
        },
        &meter);
    QTest::qWait(100);  // both threads idle
    WorkPool::Lock lock(pool.Mutex());
    go = true;
    pool.Notify();
  }
  QVERIFY2(meter.Totals().Seconds[int(Wait::Work)] >= 0.15,
           qPrintable(QString::number(meter.Totals().Seconds[int(Wait::Work)])));

  meter.Reset();
  const std::string progressive = TestData("jpeg/good/jd-progressive3.jpg");
  auto budget = std::make_unique<MemoryBudget::Share>(DecodeBufferBudget(), JpegBufferBudget());
  bool buffered = false;
  std::thread decode([&] {
    TJPEGImage jpeg(&meter);
    jpeg.LoadFromFile(progressive);
    buffered = jpeg.BufferBytes() > 0;
    jpeg.StartDecode();  // waits for the budget, which the test holds whole
  });
  for (int i = 0; i < 1000 && DecodeBufferBudget().Waiting() != 1; ++i) QTest::qWait(10);
  const bool inLine = DecodeBufferBudget().Waiting() == 1;  // behind the test's share
  QTest::qWait(100);
  budget.reset();
  decode.join();
  QVERIFY(buffered && inLine);
  const Waits waits = meter.Totals();
  QVERIFY2(waits.Seconds[int(Wait::Memory)] >= 0.09, qPrintable(QString::number(waits.Seconds[int(Wait::Memory)])));
  QVERIFY(waits.Seconds[int(Wait::FileSystem)] > 0);
  QCOMPARE(waits.Seconds[int(Wait::Work)], 0.0);
}

QTEST_GUILESS_MAIN(TestThread)
#include "tst_thread.moc"
