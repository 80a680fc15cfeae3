// Micro benchmarks of the loops that every byte of a description file passes through: the byte
// fetch and ReadLine of LineReader over a file of 80-byte lines (beside the bare 512-byte reads
// of the same file, the floor that the block size sets), placing lines in the screen model, and
// rendering the model to the terminal byte stream, with the bytes sent per echoed line beside the
// bytes of its glyphs alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/redirected_stream.h"
#include "console/screen.h"
#include "console/terminal_renderer.h"
#include "files/line_reader.h"

namespace {

constexpr std::size_t kFileBytes = std::size_t{8} << 20;
constexpr std::size_t kLineBytes = 80;

// A line of 78 printable bytes, as a description file holds them.
std::string SampleLine(std::size_t index) {
  std::string line(kLineBytes - 2, ' ');
  for (std::size_t i = 0; i < line.size(); ++i) {
    line[i] = static_cast<char>('!' + (index * 7 + i) % 90);
  }
  return line;
}

// A scratch directory holding file_id.diz of kFileBytes in lines of kLineBytes, made once.
class SampleFile {
 public:
  SampleFile() {
    std::string dir = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
    std::ofstream out(dir_ / "file_id.diz", std::ios::binary);
    for (std::size_t i = 0; i * kLineBytes < kFileBytes; ++i) out << SampleLine(i) << "\r\n";
    std::filesystem::current_path(dir_);
  }
  ~SampleFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

const SampleFile& File() {
  static const SampleFile file;
  return file;
}

void BM_Read512Blocks(benchmark::State& state) {
  File();
  std::array<char, 512> block;
  for (auto _ : state) {
    const int fd = open("file_id.diz", O_RDONLY);
    while (read(fd, block.data(), block.size()) > 0) benchmark::DoNotOptimize(block);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_Read512Blocks);

void BM_ReadLine(benchmark::State& state) {
  File();
  for (auto _ : state) {
    LineReader reader;
    reader.Open("file_id.diz");
    std::string line;
    while (!reader.AtEnd()) {
      reader.ReadLine(line);
      benchmark::DoNotOptimize(line.data());
    }
    reader.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_ReadLine);

// Short lines: the byte fetch and the line ends weigh more than the runs of plain bytes.
void BM_ReadLineShortLines(benchmark::State& state) {
  File();
  {
    std::ofstream out("short.diz", std::ios::binary);
    const std::string_view lines("ab\0c\nd\r\n", 8);
    for (std::size_t i = 0; i < kFileBytes / lines.size(); ++i) out << lines;
  }
  for (auto _ : state) {
    LineReader reader;
    reader.Open("short.diz");
    std::string line;
    while (!reader.AtEnd()) {
      reader.ReadLine(line);
      benchmark::DoNotOptimize(line.data());
    }
    reader.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_ReadLineShortLines);

void BM_RedirectedStreamPrintLine(benchmark::State& state) {
  const std::string line = SampleLine(1);
  RedirectedStream stream;
  std::string out;
  for (auto _ : state) {
    stream.Print(line, true, Screen::kColumns, out);
    if (out.size() > 16384) out.clear();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_RedirectedStreamPrintLine);

// Each line scrolls the printing area once it is full.
void BM_ScreenPrintLine(benchmark::State& state) {
  Screen screen(25);
  std::array<std::string, 16> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = SampleLine(i);
  std::size_t next = 0;
  for (auto _ : state) {
    screen.PrintLine(lines[next++ % lines.size()]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLineBytes - 2));
}
BENCHMARK(BM_ScreenPrintLine);

// The model and the renderer together, as on a terminal: one update per printed line.
void BM_RenderPrintLine(benchmark::State& state) {
  const TerminalSize size{25, 80};
  TerminalRenderer renderer(size);
  Screen screen(renderer.Rows());
  std::array<std::string, 16> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = SampleLine(i);
  // The UTF-8 bytes of the glyphs alone, against which the bytes sent per line are counted.
  std::size_t glyph_bytes = 0;
  for (const std::string& line : lines) {
    for (const char byte : line) glyph_bytes += GlyphUtf8(static_cast<unsigned char>(byte)).length;
  }
  std::size_t next = 0;
  std::size_t sent = 0;
  std::string out;
  for (auto _ : state) {
    screen.PrintLine(lines[next++ % lines.size()]);
    out.clear();
    renderer.Update(screen, out);
    sent += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  const auto lines_printed = static_cast<double>(state.iterations());
  state.counters["bytes_per_line"] = static_cast<double>(sent) / lines_printed;
  state.counters["glyph_bytes_per_line"] =
      static_cast<double>(glyph_bytes) / static_cast<double>(lines.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLineBytes - 2));
}
BENCHMARK(BM_RenderPrintLine);

// A screen of glyphs above 127, each three bytes of UTF-8, redrawn after every blanking.
void BM_RenderFullScreens(benchmark::State& state) {
  TerminalRenderer renderer(TerminalSize{25, 80});
  Screen screen(renderer.Rows());
  const std::string page(Screen::kColumns * 24, static_cast<char>(0xB1));
  std::string out;
  for (auto _ : state) {
    screen.ClearScreen();
    screen.PrintText(page);
    out.clear();
    renderer.Update(screen, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_RenderFullScreens);

}  // namespace

BENCHMARK_MAIN();
