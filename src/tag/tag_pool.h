// TagPool: tags the items of a walk side by side on a pool of threads and prints one line for each
// in walk order, whatever the order they finish in.
//
// Take hands an item over, in walk order; it waits while enough items are taken but not yet
// printed, so that the items, descriptors and lines held at once stay bounded however large the
// tree, and the open files stay within the process's limit. Up to `jobs` threads are started;
// where the system gives fewer, the run goes on with those, and with none the thread that calls
// Take tags each item itself. A thread takes several waiting items at once and puts their new
// files in place as one ReplacementBatch, so that items side by side share the waits for the
// disk. Stop makes Take refuse further items and drops those
// not yet begun (they are left untouched); items being tagged are finished. Finish waits for every
// item taken to be done or dropped.
//
// Each line goes to standard output as "PATH: result". On a terminal, standard error shows a
// progress line below them: items done of items found, failures, and the time left once the walk
// is over.
#ifndef KELVO_TAG_TAG_POOL_H_
#define KELVO_TAG_TAG_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tag/file_system_sync.h"
#include "tag/item.h"
#include "tag/item_tagger.h"

struct TagCounts {
  std::uint64_t found = 0;
  std::uint64_t tagged = 0;  // or would be, on a dry run
  std::uint64_t already_tagged = 0;
  std::uint64_t no_description = 0;
  std::uint64_t failed = 0;
  std::uint64_t dropped = 0;
};

class TagPool {
 public:
  // open_files: how many files the process may have open; the batches are sized to keep well
  // inside it.
  TagPool(const TagSettings& settings, int jobs, bool progress, std::size_t open_files);
  TagPool(const TagPool&) = delete;
  TagPool& operator=(const TagPool&) = delete;
  ~TagPool();

  // false once the pool is stopped: the item is dropped.
  bool Take(Item item);
  void Stop();
  void Finish();
  TagCounts Counts();

 private:
  // The most items a thread takes at once, to put their new files in place as one batch, and the
  // open files an item in a batch may hold.
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kFilesPerItem = 8;
  // Items taken but not printed: a batch a job and a few more.
  static constexpr std::size_t kWindowPerJob = 4;
  static constexpr std::size_t kWindowExtra = 16;
  // The open files kept free of the items, for the walk and the standard streams.
  static constexpr std::size_t kFilesKept = 64;
  // How often the progress line is drawn at most.
  static constexpr std::chrono::milliseconds kProgressPeriod{100};

  struct Done {
    std::string line;
    bool dropped = false;
  };

  void Work();
  // Tags the items, sequence and item each, as one batch and records their outcomes.
  void TagBatch(std::vector<std::pair<std::uint64_t, Item>>& items);
  void Record(std::uint64_t sequence, const std::string& path, const Outcome& outcome);
  // Prints the lines that are due, in order. Called with the lock held.
  void PrintDue();
  void DrawProgress(bool force);

  const TagSettings& settings_;
  const bool progress_;
  std::size_t batch_;
  std::size_t window_;
  std::vector<std::thread> workers_;
  FileSystemSync file_systems_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable room_;
  std::deque<std::pair<std::uint64_t, Item>> queue_;
  std::map<std::uint64_t, Done> done_;
  std::uint64_t next_sequence_ = 0;
  std::uint64_t next_printed_ = 0;
  bool stopping_ = false;
  bool closing_ = false;
  bool walked_ = false;
  TagCounts counts_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  bool progress_shown_ = false;
};

#endif  // KELVO_TAG_TAG_POOL_H_
