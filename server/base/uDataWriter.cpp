#include "server/base/uDataWriter.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "server/base/uHelper.h"

namespace {

// Rows per transaction at most: a batch keeps the engine lock for its whole run.
constexpr size_t MaxBatchRows = 1024;
// Rows waiting at most: past it, posting waits for the writer (a disk slower than the rows
// arriving must not fill the memory instead).
constexpr size_t MaxBacklogRows = 50000;
// How long a row nobody waits for (an archive row) may wait for others to share its commit.
// Each commit is a round of synchronous page writes whatever its size, so under load this
// turns hundreds of small commits a second into a few large ones.
constexpr auto Linger = std::chrono::milliseconds(50);

// What the writer commits as one: a single row, or statements posted together that must
// commit together (never split between batches, rerun as one after a failed batch).
struct TRow {
  std::vector<TSQLStatement> Statements;
  TDataWriterDone Done;
};

using TWriterClock = std::chrono::steady_clock;

class TDataWriter {
 public:
  ~TDataWriter() { Stop(); }

  // False when no writer thread takes rows (stopped): the caller runs the row itself.
  bool Post(TRow& row) {
    std::unique_lock lock(lock_);
    if (stopped_) return false;
    if (queue_.size() >= MaxBacklogRows && std::this_thread::get_id() != thread_.get_id())
      room_.wait(lock, [&] { return queue_.size() < MaxBacklogRows || stopped_; });
    if (stopped_) return false;
    if (!thread_.joinable()) thread_ = std::thread(&TDataWriter::Run, this);
    const bool first = queue_.empty();
    if (first) firstQueued_ = TWriterClock::now();
    // Someone waits for this row: the next commit must not linger.
    const bool urgent = static_cast<bool>(row.Done);
    if (urgent) ++waited_;
    queue_.push_back(std::move(row));
    ++posted_;
    // The writer is woken only when it has something new to do: a lingering writer woken for
    // every archive row would spend more on waking than on writing.
    if (first || urgent || queue_.size() == MaxBatchRows) wake_.notify_one();
    return true;
  }

  void Flush() {
    std::unique_lock lock(lock_);
    const uint64_t target = posted_;
    ++flushing_;
    wake_.notify_one();
    done_.wait(lock, [&] { return finished_ >= target || !thread_.joinable(); });
    --flushing_;
  }

  void Stop() {
    std::thread t;
    {
      std::lock_guard lock(lock_);
      stopped_ = true;
      wake_.notify_all();
      room_.notify_all();
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
    std::lock_guard lock(lock_);
    done_.notify_all();
  }

  size_t Backlog() {
    std::lock_guard lock(lock_);
    return static_cast<size_t>(posted_ - finished_);
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "db-writer");
    std::vector<TRow> batch;
    while (true) {
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [&] { return !queue_.empty() || stopped_; });
        if (queue_.empty()) return;  // stopped, and everything committed
        wake_.wait_until(lock, firstQueued_ + Linger, [&] {
          return stopped_ || waited_ > 0 || flushing_ > 0 || queue_.size() >= MaxBatchRows;
        });
        size_t statements = 0;
        while (!queue_.empty() &&
               (batch.empty() || statements + queue_.front().Statements.size() <= MaxBatchRows)) {
          if (queue_.front().Done) --waited_;
          statements += queue_.front().Statements.size();
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        if (!queue_.empty()) firstQueued_ = TWriterClock::now();
      }
      room_.notify_all();
      Commit(batch);
      {
        std::lock_guard lock(lock_);
        finished_ += batch.size();
      }
      done_.notify_all();
      batch.clear();
    }
  }

  static void Finish(TRow& row, std::exception_ptr error) {
    if (row.Done) {
      try {
        row.Done(error);
      } catch (...) {
      }
    } else if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        WriteLog(TLogLevel::llError, std::string("A database row could not be written: ") + e.what());
      } catch (...) {
      }
    }
  }

  static void Commit(std::vector<TRow>& batch) {
    if (batch.size() == 1) {
      try {
        ExecuteBatch(batch.front().Statements);
        Finish(batch.front(), nullptr);
      } catch (...) {
        Finish(batch.front(), std::current_exception());
      }
      return;
    }
    std::vector<TSQLStatement> statements;
    for (TRow& row : batch)
      for (TSQLStatement& s : row.Statements) statements.push_back(std::move(s));
    try {
      ExecuteBatch(statements);
      for (TRow& row : batch) Finish(row, nullptr);
      return;
    } catch (...) {
    }
    // One bad row must not cost the others theirs: each on its own, statements posted
    // together again in one transaction.
    size_t next = 0;
    for (TRow& row : batch) {
      for (TSQLStatement& s : row.Statements) s = std::move(statements[next++]);
      try {
        ExecuteBatch(row.Statements);
        Finish(row, nullptr);
      } catch (...) {
        Finish(row, std::current_exception());
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::condition_variable room_;
  std::deque<TRow> queue_;
  TWriterClock::time_point firstQueued_{};  // when the oldest queued row was posted
  size_t waited_ = 0;                       // queued rows with a completion
  int flushing_ = 0;                        // callers in Flush()
  uint64_t posted_ = 0;
  uint64_t finished_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

TDataWriter& Writer() {
  static TDataWriter writer;
  return writer;
}

void RunHere(TRow& row) {
  std::exception_ptr error;
  try {
    if (row.Statements.size() == 1)
      ExecuteSQL(row.Statements.front().SQL, row.Statements.front().Params);
    else
      ExecuteBatch(row.Statements);
  } catch (...) {
    error = std::current_exception();
  }
  if (row.Done) {
    row.Done(error);
  } else if (error) {
    std::rethrow_exception(error);
  }
}

void Post(std::vector<TSQLStatement> statements, TDataWriterDone done) {
  TRow row{std::move(statements), std::move(done)};
  if (!Writer().Post(row)) RunHere(row);
}

// Completions for rows posted by one caller, who waits for all of them.
class TWaiter {
 public:
  explicit TWaiter(size_t count) : state_(std::make_shared<TState>()) { state_->Left = count; }

  TDataWriterDone Done() const {
    return [state = state_](std::exception_ptr error) {
      std::lock_guard lock(state->Lock);
      if (error && !state->Error) state->Error = error;
      if (--state->Left == 0) state->Finished.notify_all();
    };
  }
  // Raises the first row's error.
  void Wait() const {
    std::unique_lock lock(state_->Lock);
    state_->Finished.wait(lock, [&] { return state_->Left == 0; });
    if (state_->Error) std::rethrow_exception(state_->Error);
  }

 private:
  struct TState {
    std::mutex Lock;
    std::condition_variable Finished;
    size_t Left = 0;
    std::exception_ptr Error;
  };
  std::shared_ptr<TState> state_;
};

}  // namespace

void PostSQL(std::string SQL, TSQLParams Params, TDataWriterDone Done) {
  std::vector<TSQLStatement> one;
  one.push_back({std::move(SQL), std::move(Params)});
  Post(std::move(one), std::move(Done));
}

void WriteSQL(std::vector<TSQLStatement> Statements) {
  if (Statements.empty()) return;
  const TWaiter waiter(Statements.size());
  for (TSQLStatement& s : Statements) PostSQL(std::move(s.SQL), std::move(s.Params), waiter.Done());
  waiter.Wait();
}

void WriteSQLTogether(std::vector<TSQLStatement> Statements) {
  if (Statements.empty()) return;
  const TWaiter waiter(1);
  Post(std::move(Statements), waiter.Done());
  waiter.Wait();
}

void WriteSQL(std::string SQL, TSQLParams Params) {
  std::vector<TSQLStatement> one;
  one.push_back({std::move(SQL), std::move(Params)});
  WriteSQL(std::move(one));
}

void FlushDataWriter() { Writer().Flush(); }

void StopDataWriter() { Writer().Stop(); }

size_t DataWriterBacklog() { return Writer().Backlog(); }
