/*
 * Each item gets a sequence number in Take and passes through queue_ to a worker, which tags it in
 * TagBatch and leaves its line in done_ through Record; PrintDue then prints from done_ as far as
 * the numbers run without a gap. One mutex guards the queue, the finished lines, the counts and
 * the flags, and is released while items are being tagged. The destructor stops and then finishes,
 * so a caller that wants the queued items tagged calls Finish first.
 */
#include "tag/tag_pool.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "tag/replacement_batch.h"
#include "tag/shown_path.h"

// jobs must be at least 1, since it divides here. With 1024 open files and 8 jobs, a batch is
// (1024 - 64) / (8 * 8) = 15 items and the window (15 + 4) * 8 + 16 = 168. The settings are kept
// by reference and must outlive the pool.
TagPool::TagPool(const TagSettings& settings, int jobs, bool progress, std::size_t open_files)
    : settings_(settings),
      progress_(progress),
      batch_(std::clamp<std::size_t>((open_files > kFilesKept ? open_files - kFilesKept : 0) /
                                         (kFilesPerItem * static_cast<std::size_t>(jobs)),
                                     1, kBatch)),
      window_((batch_ + kWindowPerJob) * static_cast<std::size_t>(jobs) + kWindowExtra) {
  for (int i = 0; i < jobs; ++i) {
    try {
      workers_.emplace_back(&TagPool::Work, this);
    } catch (const std::system_error&) {
      // An exception leaving the constructor would destroy threads already running, which ends the
      // program.
      break;
    }
  }
}

TagPool::~TagPool() {
  Stop();
  Finish();
}

bool TagPool::Take(Item item) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return stopping_ || next_sequence_ - next_printed_ < window_; });
  if (stopping_) return false;
  const std::uint64_t sequence = next_sequence_++;
  ++counts_.found;
  // The lock is given up first because Record takes the same mutex on this thread.
  if (workers_.empty()) {
    lock.unlock();
    std::vector<std::pair<std::uint64_t, Item>> items;
    items.emplace_back(sequence, std::move(item));
    TagBatch(items);
    return true;
  }
  queue_.emplace_back(sequence, std::move(item));
  work_ready_.notify_one();
  return true;
}

void TagPool::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // Dropped items still get an entry in done_, or PrintDue would wait at their numbers forever.
  for (const auto& [sequence, item] : queue_) done_[sequence].dropped = true;
  counts_.dropped += queue_.size();
  queue_.clear();
  PrintDue();
  room_.notify_all();
  work_ready_.notify_all();
}

void TagPool::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    walked_ = true;
    work_ready_.notify_all();
  }
  // Joined without the lock, which the workers need to empty the queue and record. Clearing the
  // list lets the destructor call Finish again.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  std::lock_guard lock(mutex_);
  if (progress_shown_) std::fputs("\r\033[K", stderr);
  progress_shown_ = false;
  std::fflush(stdout);
}

TagCounts TagPool::Counts() {
  std::lock_guard lock(mutex_);
  return counts_;
}

void TagPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return !queue_.empty() || closing_ || stopping_; });
    // Woken with nothing queued means closing or stopping; while closing, queued items are still
    // taken first.
    if (queue_.empty()) return;
    const std::size_t share = std::min(queue_.size(), batch_);
    std::vector<std::pair<std::uint64_t, Item>> items;
    for (std::size_t i = 0; i < share && !queue_.empty(); ++i) {
      items.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    TagBatch(items);
    lock.lock();
  }
}

void TagPool::TagBatch(std::vector<std::pair<std::uint64_t, Item>>& items) {
  std::vector<Outcome> outcomes(items.size());
  ReplacementBatch replacements;
  for (std::size_t i = 0; i < items.size(); ++i) {
    outcomes[i] = TagItem(items[i].second, settings_, replacements, i);
  }
  // Commit can turn an item's outcome into a failure, so nothing is recorded before it returns.
  replacements.Commit(outcomes, file_systems_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Commit has emptied the batch, so no Replacement still refers to a directory. It is let go
    // before Record, which may make room for further items.
    items[i].second.directory = OsDirectory();
    Record(items[i].first, items[i].second.path, outcomes[i]);
  }
}

void TagPool::Record(std::uint64_t sequence, const std::string& path, const Outcome& outcome) {
  std::string line = ShownPath(path) + ": " + OutcomeText(outcome) + "\n";
  std::lock_guard lock(mutex_);
  switch (outcome.result) {
    case Outcome::Result::kTagged:
    case Outcome::Result::kWouldBeTagged:
      ++counts_.tagged;
      break;
    case Outcome::Result::kAlreadyTagged:
      ++counts_.already_tagged;
      break;
    case Outcome::Result::kNoDescription:
      ++counts_.no_description;
      break;
    case Outcome::Result::kFailed:
      ++counts_.failed;
      break;
  }
  done_[sequence].line = std::move(line);
  PrintDue();
}

void TagPool::PrintDue() {
  bool printed = false;
  // With 5 due and 6 and 7 done, nothing is printed; once 5 is recorded, all three go out in this
  // loop.
  for (auto due = done_.find(next_printed_); due != done_.end(); due = done_.find(next_printed_)) {
    if (!due->second.dropped) {
      if (progress_shown_) {
        std::fputs("\r\033[K", stderr);
        progress_shown_ = false;
      }
      std::fwrite(due->second.line.data(), 1, due->second.line.size(), stdout);
      printed = true;
    }
    done_.erase(due);
    ++next_printed_;
  }
  // When only dropped items were passed, no one is notified here; Stop, which drops them, wakes
  // the waiters itself.
  if (!printed) return;
  std::fflush(stdout);
  room_.notify_all();
  DrawProgress(false);
}

void TagPool::DrawProgress(bool force) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && progress_shown_ && now - drawn_ < kProgressPeriod) return;
  drawn_ = now;
  const std::uint64_t finished =
      counts_.tagged + counts_.already_tagged + counts_.no_description + counts_.failed;
  std::string text = std::to_string(finished) + " of " + std::to_string(counts_.found) +
                     " items, " + std::to_string(counts_.failed) + " failed";
  // The total is final only after the walk. With 50 of 200 items finished in 10 s, 10 / 50 * 150
  // gives about 30 s left.
  if (walked_ && finished > 0 && finished < counts_.found) {
    const auto elapsed = std::chrono::duration<double>(now - start_).count();
    const auto left =
        elapsed / static_cast<double>(finished) * static_cast<double>(counts_.found - finished);
    text += ", about " + std::to_string(static_cast<long long>(left + 0.5)) + " s left";
  }
  std::fputs(("\r\033[K" + text).c_str(), stderr);
  progress_shown_ = true;
}
