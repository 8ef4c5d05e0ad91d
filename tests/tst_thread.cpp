// Worker threads: suspended start, RunOnUiThread's order, blocking and exceptions, and a
// destructor that serves the worker's calls while it waits.
#include <QThread>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/memory_budget.h"
#include "platform/thread.h"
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

QTEST_GUILESS_MAIN(TestThread)
#include "tst_thread.moc"
