#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace tessellar::executor {

// What a piece handed out by the splitter is of its line.
enum class LinePart {
  Whole,   // the line itself
  First,   // the first piece of a line longer than the limit; more follows
  Middle,  // a later piece; more follows
  Last,    // the piece that ends such a line
};

// Splits a byte stream into lines ended by LF or CR. Bytes are kept across feeds, so a line or
// a multi-byte character split between two reads is joined again; empty lines are dropped (a
// CR LF pair ends one line); each line is decoded as lossy UTF-8. A line longer than the limit
// is handed out in pieces of at most the limit (cut between characters), so one endless line
// never holds more than that in memory. A line that one feed holds whole, in valid UTF-8, is handed
// out where it lies, without a copy.
class LineSplitter {
 public:
  static constexpr std::size_t kDefaultPieceLimit = 64 * 1024;

  LineSplitter() = default;
  explicit LineSplitter(std::size_t piece_limit) : limit_(piece_limit) {}

  // `on_line(std::string_view text, LinePart part)` for each line or piece; the text lives until
  // `on_line` returns.
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\n' && bytes[i] != '\r') continue;
      const std::string_view line = bytes.substr(start, i - start);
      start = i + 1;
      if (pending_.empty() && line.size() <= limit_) {
        if (!line.empty()) hand_out(line, LinePart::Whole, on_line);
        continue;
      }
      append(line, on_line);
      end_line(on_line);
    }
    append(bytes.substr(start), on_line);
  }

  // End of the stream: what is pending is the last line.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    end_line(on_line);
  }

  // A read error: the unfinished line is lost.
  void discard() {
    pending_.clear();
    in_long_line_ = false;
  }

 private:
  // Cuts pieces while more than the limit is pending, so every piece handed out has more after it.
  template <class OnLine>
  void append(std::string_view bytes, OnLine& on_line) {
    pending_.append(bytes);
    while (pending_.size() > limit_) {
      const std::string_view piece = support::utf8_prefix(pending_, limit_);
      hand_out(piece, in_long_line_ ? LinePart::Middle : LinePart::First, on_line);
      in_long_line_ = true;
      pending_.erase(0, piece.size());
    }
  }

  template <class OnLine>
  void end_line(OnLine& on_line) {
    if (!pending_.empty()) hand_out(pending_, in_long_line_ ? LinePart::Last : LinePart::Whole, on_line);
    pending_.clear();
    in_long_line_ = false;
  }

  // Tool output is mostly valid UTF-8: only the rest is decoded into a copy.
  template <class OnLine>
  void hand_out(std::string_view text, LinePart part, OnLine& on_line) {
    if (support::is_valid_utf8(text)) {
      on_line(text, part);
    } else {
      on_line(std::string_view(support::lossy_utf8(text)), part);
    }
  }

  std::size_t limit_ = kDefaultPieceLimit;
  std::string pending_;
  bool in_long_line_ = false;
};

}  // namespace tessellar::executor
