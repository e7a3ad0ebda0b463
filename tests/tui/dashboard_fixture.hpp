// The dashboard as the tests and benchmarks drive it: a state with the agent
// side's ends of both channels, drawn into cell buffers; and the dashboard's
// loop on a pseudo-terminal, typed into and read back as raw bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/eventually.hpp"
#include "support/channel.hpp"
#include "tui/cell_buffer.hpp"
#include "tui/dashboard_view.hpp"
#include "tui/display_width.hpp"
#include "tui/key_reader.hpp"
#include "tui/raw_mode.hpp"
#include "tui/run_app.hpp"
#include "tui/terminal.hpp"
#include "tui/tui_app.hpp"

namespace talvoren::tui::testing {

struct Dashboard {
  Dashboard()
      : Dashboard(support::make_channel<std::string>(256), support::make_channel<TuiEvent>(256)) {}
  Dashboard(std::pair<support::Sender<std::string>, support::Receiver<std::string>> lines,
            std::pair<support::Sender<TuiEvent>, support::Receiver<TuiEvent>> events)
      : lines_rx(std::move(lines.second)),
        events_tx(std::move(events.first)),
        app(std::move(events.second), std::move(lines.first)) {}

  // One frame of the given size, drawn as the dashboard's loop draws it.
  CellBuffer draw(std::uint16_t width, std::uint16_t height) {
    CellBuffer frame(width, height);
    draw_frame(frame, app);
    return frame;
  }
  void press(const std::vector<Key>& keys) {
    for (const Key& key : keys) app.handle_key(key);
  }
  // Types each character of `text` as one key.
  void type(std::string_view text) {
    for (char c : text) app.handle_key(Key{KeyCode::Char, std::string(1, c)});
  }
  // The lines the agent side has received so far.
  std::vector<std::string> received() {
    std::vector<std::string> got;
    for (;;) {
      auto [state, line] = lines_rx.try_recv();
      if (state != support::RecvStatus::Item) return got;
      got.push_back(*line);
    }
  }

  support::Receiver<std::string> lines_rx;
  support::Sender<TuiEvent> events_tx;
  TuiApp app;
};

// What a terminal shows after reading the bytes the frame writer sends:
// absolute cursor moves, the style sequences it uses, private modes
// (ignored) and UTF-8 text, with a wide character taking two cells and a
// character written over half of a wide one blanking its other half.
class ScreenModel {
 public:
  ScreenModel(std::uint16_t width, std::uint16_t height)
      : width_(width), cells_(static_cast<std::size_t>(width) * height) {}

  const Cell& at(std::uint16_t x, std::uint16_t y) const {
    return cells_[static_cast<std::size_t>(y) * width_ + x];
  }
  // Whether the model shows exactly the cells of `frame`. The right half of
  // a wide character shows in the character's style, whatever its cell says.
  bool shows(const CellBuffer& frame) const {
    for (std::uint16_t y = 0; y < frame.height(); ++y)
      for (std::uint16_t x = 0; x < frame.width(); ++x) {
        const Cell& want = frame.at(x, y);
        const bool same = want.symbol.empty() ? at(x, y).symbol.empty() : at(x, y) == want;
        if (!same) return false;
      }
    return true;
  }

  // Bytes may come in any pieces: a sequence or character cut at the end
  // waits for the rest.
  void feed(std::string_view more) {
    pending_ += more;
    std::string_view bytes = pending_;
    while (!bytes.empty()) {
      if (bytes[0] == '\x1b') {
        const std::size_t end = bytes.find_first_of("Hmhl");
        if (end == std::string_view::npos) break;
        control(bytes.substr(2, end - 2), bytes[end]);
        bytes.remove_prefix(end + 1);
        continue;
      }
      const auto lead = static_cast<unsigned char>(bytes[0]);
      const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (bytes.size() < needed) break;
      const auto [cp, length] = decode_char(bytes);
      put(bytes.substr(0, length), char_width(cp));
      bytes.remove_prefix(length);
    }
    pending_ = std::string(bytes);
  }

 private:
  Cell& cell(int x) { return cells_[static_cast<std::size_t>(y_) * width_ + x]; }

  void control(std::string_view params, char final) {
    std::vector<int> numbers;
    if (!params.starts_with('?')) {
      int value = 0;
      for (char c : params) {
        if (c == ';') {
          numbers.push_back(value);
          value = 0;
        } else {
          value = value * 10 + (c - '0');
        }
      }
      numbers.push_back(value);
    }
    if (final == 'H' && numbers.size() == 2) {
      y_ = numbers[0] - 1;
      x_ = numbers[1] - 1;
      last_ = -1;
    } else if (final == 'm') {
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] == 0) style_ = Style{};
        if (numbers[i] == 1) style_.bold = true;
        if ((numbers[i] == 38 || numbers[i] == 48) && i + 4 < numbers.size()) {
          const Rgb colour{static_cast<std::uint8_t>(numbers[i + 2]),
                           static_cast<std::uint8_t>(numbers[i + 3]),
                           static_cast<std::uint8_t>(numbers[i + 4])};
          (numbers[i] == 38 ? style_.fg : style_.bg) = colour;
          i += 4;
        }
      }
    }
  }

  void put(std::string_view symbol, int width) {
    if (width == 0) {
      if (last_ >= 0) cell(last_).symbol += symbol;
      return;
    }
    if (x_ + width > width_) return;
    // Writing over either half of a wide character blanks its other half.
    if (cell(x_).symbol.empty() && x_ > 0) cell(x_ - 1).symbol = " ";
    const int after = x_ + width;
    if (after < width_ && cell(after).symbol.empty()) cell(after).symbol = " ";
    cell(x_) = Cell{std::string(symbol), style_};
    if (width == 2) cell(x_ + 1) = Cell{"", style_};
    last_ = x_;
    x_ += width;
  }

  int width_;
  std::vector<Cell> cells_;
  int x_ = 0;
  int y_ = 0;
  int last_ = -1;
  Style style_;
  std::string pending_;
};

// A pseudo-terminal pair: the program's side is `follower`.
class PseudoTerminal {
 public:
  PseudoTerminal(std::uint16_t width, std::uint16_t height) {
    leader_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (leader_ >= 0 && ::grantpt(leader_) == 0 && ::unlockpt(leader_) == 0)
      follower_ = ::open(::ptsname(leader_), O_RDWR | O_NOCTTY);
    resize(width, height);
  }
  ~PseudoTerminal() {
    if (follower_ >= 0) ::close(follower_);
    close_leader();
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return leader_ >= 0 && follower_ >= 0; }
  int leader() const { return leader_; }
  int follower() const { return follower_; }
  void resize(std::uint16_t width, std::uint16_t height) {
    winsize size{};
    size.ws_col = width;
    size.ws_row = height;
    ::ioctl(leader_, TIOCSWINSZ, &size);
  }
  // Hangs the follower up, as closing a terminal window does.
  void close_leader() {
    if (leader_ >= 0) ::close(leader_);
    leader_ = -1;
  }

 private:
  int leader_ = -1;
  int follower_ = -1;
};

// Collects everything written to a pseudo-terminal's follower, on a thread
// of its own so that the writer never blocks on a full buffer.
class ByteCollector {
 public:
  explicit ByteCollector(int leader) : thread_([this, leader] { collect(leader); }) {}
  ~ByteCollector() { finish(); }
  ByteCollector(const ByteCollector&) = delete;
  ByteCollector& operator=(const ByteCollector&) = delete;

  std::size_t size() const { return size_.load(); }
  std::string bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // Where `text` first occurs at or after `from`, without copying the bytes.
  std::size_t find(std::string_view text, std::size_t from) const {
    std::lock_guard lock(mutex_);
    return std::string_view(bytes_).find(text, from);
  }
  // Reads what is still buffered, then stops.
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void collect(int leader) {
    char chunk[65536];
    for (;;) {
      pollfd ready{leader, POLLIN, 0};
      const int count = ::poll(&ready, 1, 20);
      if (count <= 0 || (ready.revents & POLLIN) == 0) {
        if (stop_ || count < 0 || (ready.revents & (POLLHUP | POLLNVAL)) != 0) return;
        continue;
      }
      const ssize_t got = ::read(leader, chunk, sizeof chunk);
      if (got <= 0) return;
      std::lock_guard lock(mutex_);
      bytes_.append(chunk, static_cast<std::size_t>(got));
      size_ += static_cast<std::size_t>(got);
    }
  }

  mutable std::mutex mutex_;
  std::string bytes_;
  std::atomic<std::size_t> size_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `run_app` over a pseudo-terminal of the given size, on a thread of its own.
// The state belongs to that thread until `wait_end` returns.
class DashboardOnPty {
 public:
  DashboardOnPty(std::uint16_t width, std::uint16_t height) : pty(width, height) {
    if (pty.ok()) raw_ = RawMode::enable(pty.follower());
  }
  ~DashboardOnPty() {
    if (loop_.joinable()) {
      pty.close_leader();  // ends the loop with a read error
      join_loop();
    }
  }

  bool ok() const { return pty.ok() && raw_ && *raw_; }
  void start(std::chrono::milliseconds tick = std::chrono::milliseconds(200)) {
    collector_.emplace(pty.leader());
    loop_ = std::thread([this, tick] {
      auto terminal = Terminal::open(pty.follower());
      if (!terminal) {
        outcome_ = std::unexpected(terminal.error());
        ended_ = true;
        return;
      }
      KeyReader keys(pty.follower());
      outcome_ = run_app(*terminal, dashboard.app, tick, keys);
      ended_ = true;
    });
  }
  // Sends bytes as if typed at the terminal.
  void type(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(pty.leader(), bytes.data(), bytes.size());
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // Waits for the loop to end and for its last bytes; a loop still running
  // after `limit` is an error (and is ended when this is destroyed).
  std::expected<void, TerminalError> wait_end(
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (loop_.joinable()) {
      if (!talvoren::testing::eventually([&] { return ended_.load(); }, limit))
        return std::unexpected(TerminalError{"the dashboard's loop did not end"});
      loop_.join();
    }
    if (collector_) collector_->finish();
    return outcome_;
  }
  std::size_t bytes_written() const { return collector_ ? collector_->size() : 0; }
  std::string written() const { return collector_ ? collector_->bytes() : std::string(); }
  bool shown_since(std::string_view text, std::size_t from) const {
    return collector_ && collector_->find(text, from) != std::string_view::npos;
  }

  Dashboard dashboard;
  PseudoTerminal pty;

 private:
  std::optional<std::expected<RawMode, TerminalError>> raw_;
  // A loop that a hung-up terminal does not end would hang the suite here.
  void join_loop() {
    if (!talvoren::testing::eventually([&] { return ended_.load(); }, std::chrono::seconds(20))) {
      std::fputs("the dashboard's loop did not end when its terminal hung up\n", stderr);
      std::_Exit(1);
    }
    loop_.join();
  }

  std::optional<ByteCollector> collector_;
  std::thread loop_;
  std::atomic<bool> ended_{false};
  std::expected<void, TerminalError> outcome_;
};

}  // namespace talvoren::tui::testing
