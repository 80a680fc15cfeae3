/* The floor of a typical run: only the system calls that a correct tagger must make. It shows
 * file_id.diz, read in 512-byte blocks, on standard output, takes the first line of kelvo.cnf,
 * shows it and writes it with CR LF at the append point of file_id.diz (the first byte 26 in its
 * last 128 bytes, or its end), puts the file on disk and closes it. Names are taken as they are
 * (no search without regard to case); any failure ends it with status 1. Built statically. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 512, kOutput = 16384, kTail = 128 };

static char output[kOutput];
static size_t output_fill;

static void Fail(void) { _exit(1); }

static void Flush(void) {
  size_t done = 0;
  while (done < output_fill) {
    const ssize_t put = write(1, output + done, output_fill - done);
    if (put <= 0) Fail();
    done += (size_t)put;
  }
  output_fill = 0;
}

static void Show(const char* bytes, size_t length) {
  if (output_fill + length > kOutput) Flush();
  memcpy(output + output_fill, bytes, length);
  output_fill += length;
}

int main(void) {
  char block[kBlock];
  const int description = open("file_id.diz", O_RDONLY | O_CLOEXEC);
  if (description < 0) Fail();
  for (;;) {
    const ssize_t got = read(description, block, kBlock);
    if (got < 0) Fail();
    if (got == 0) break;
    const char* mark = memchr(block, 26, (size_t)got);
    Show(block, mark ? (size_t)(mark - block) : (size_t)got);
    if (mark) break;
  }
  if (close(description) != 0) Fail();

  const int configuration = open("kelvo.cnf", O_RDONLY | O_CLOEXEC);
  if (configuration < 0) Fail();
  char tag[kBlock + 2];
  const ssize_t got = read(configuration, tag, kBlock);
  if (got <= 0 || close(configuration) != 0) Fail();
  size_t length = 0;
  while (length < (size_t)got && tag[length] != '\r' && tag[length] != 26) ++length;
  tag[length] = '\r';
  tag[length + 1] = '\n';
  Show(tag, length + 2);
  Flush();

  const int appender = open("file_id.diz", O_RDWR | O_CLOEXEC);
  if (appender < 0) Fail();
  const off_t size = lseek(appender, 0, SEEK_END);
  if (size < 0) Fail();
  const off_t tail_start = size > kTail ? size - kTail : 0;
  char tail[kTail];
  const ssize_t tail_got = pread(appender, tail, (size_t)(size - tail_start), tail_start);
  if (tail_got < 0) Fail();
  const char* mark = memchr(tail, 26, (size_t)tail_got);
  const off_t point = mark ? tail_start + (mark - tail) : size;
  if (pwrite(appender, tag, length + 2, point) != (ssize_t)(length + 2)) Fail();
  if (fsync(appender) != 0 || close(appender) != 0) Fail();
  return 0;
}
