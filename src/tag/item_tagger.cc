/*
 * Runs one item through the steps for its kind and turns what they throw into a failed Outcome
 * with a reason. The steps shared by both kinds open and lock the file, look for a tag line at its
 * end and append one. Each keeps ItemStep up to date before a call that may fail, because TagItem
 * puts those words before the failure's own.
 */
#include "tag/item_tagger.h"

#include <array>
#include <new>

#include "base/failure.h"
#include "files/append_point.h"
#include "files/line_appender.h"
#include "files/line_reader.h"
#include "tag/item_steps.h"

Outcome TagItem(Item& item, const TagSettings& settings, ReplacementBatch& batch,
                std::size_t slot) {
  ItemStep step;
  // Starts as kFailed, so the handlers below fill in only the reason.
  Outcome outcome;
  try {
    if (item.unreachable) throw ItemFailure(*item.unreachable);
    return item.kind == Item::Kind::kDirectory ? TagDirectoryItem(item, settings, step, batch, slot)
                                               : TagArchiveItem(item, settings, step, batch, slot);
  } catch (const ItemFailure& failure) {
    outcome.reason = failure.Reason();
  } catch (const Failure& failure) {
    outcome.reason = step.doing + ": " + FailureWords(failure);
  } catch (const std::bad_alloc&) {
    outcome.reason = kOutOfMemory;
  }
  return outcome;
}

ItemFile OpenItemFile(const OsDirectory& directory, const std::string& name,
                      const std::string& noun, const TagSettings& settings, ItemStep& step) {
  step.doing = noun + " cannot be read";
  // Another program may replace the file while this one waits for the lock, which then belongs to
  // a file no longer under that name; the next try opens the new one.
  for (int tries = 1; tries <= LineAppender::kOpenTries; ++tries) {
    const std::optional<FileStatus> entry = directory.EntryStatus(name);
    if (entry && entry->kind == FileStatus::Kind::kSymbolicLink) {
      throw ItemFailure(noun + " is a symbolic link");
    }
    if (entry && entry->kind != FileStatus::Kind::kRegular) {
      throw ItemFailure(noun + " is not a regular file");
    }
    ItemFile opened{OsFile::OpenInDirectory(directory, name), {}};
    // The name may have passed to another file since the entry was checked, or a file may have
    // appeared where there was none.
    if (!entry || !opened.file.Status().SameFile(*entry)) {
      throw ItemFailure(noun + " changed while being read");
    }
    if (!settings.dry_run) {
      step.doing = noun + " is held by another program";
      opened.file.Lock(LineAppender::kLockWait);
      step.doing = noun + " cannot be read";
    }
    // Taken after the lock, since the file may have grown during the wait.
    opened.status = opened.file.Status();
    // A replacement would take over this name alone, leaving the other links with the old content.
    if (opened.status.links > 1) throw ItemFailure(noun + " has other hard links");
    if (!opened.file.IsWritable()) throw ItemFailure(noun + " is read-only");
    if (opened.file.IsNamedIn(directory, name)) return opened;
  }
  throw ItemFailure(noun + " changed while being read");
}

bool EndsWithTagLine(OsFile& text, const TagSettings& settings, ItemStep& step) {
  step.doing = "kelvo cannot read the description file";
  {
    // The lines are thrown away; this pass is there for the failures the reader raises.
    LineReader reader;
    OsFile copy = text.Duplicate();
    copy.Seek(0);
    reader.Open(std::move(copy));
    std::string line;
    while (!reader.AtEnd()) reader.ReadLine(line);
    reader.Close();
  }
  step.doing = "description file cannot be read";
  const std::uint64_t length = text.Status().size;
  const std::uint64_t start = AppendWindowStart(length, settings.tag_line.size());
  std::string window(static_cast<std::size_t>(length - start), '\0');
  std::size_t got = 0;
  // Short reads are continued until one gives 0 bytes. If 100 bytes were expected from 900 and
  // only 60 come, the window shrinks to 60 and the end becomes 960.
  for (std::size_t read = 1; got < window.size() && read > 0; got += read) {
    read = text.ReadAt(std::span(window).subspan(got), start + got);
  }
  window.resize(got);
  return FindAppendPoint(window, start + got, settings.tag_line).ends_with_line;
}

void AppendTagLine(OsFile& text, const TagSettings& settings) {
  LineAppender appender;
  // The appender closes its own duplicate, so text stays open for the caller.
  appender.Open(text.Duplicate());
  appender.WriteLine(settings.tag_line);
  appender.Close();
}
