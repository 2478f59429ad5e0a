// Lines of the client's output.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pq::tunnel {

// The line ends at the first LF; the LF and one CR right before it are not part of it.
std::string_view strip_line_end(std::string_view line);

// The text without a character at its end that it holds only the start of (a cut text).
std::string_view whole_characters(std::string_view text);

// Cuts a stream into lines without their line ends. A line longer than `max_line` bytes comes
// in pieces of at most that many, cut between characters (and never between a CR and the LF
// that may follow it), so a client that writes no line end is read in bounded memory and
// every byte is looked at once.
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}
  void feed(std::string_view bytes, const Sink& line);
  // The end of the stream: a last line without a line end is still a line.
  void finish(const Sink& line);

 private:
  void append(std::string_view part, const Sink& line);
  std::size_t max_line_;
  std::string pending_;
  bool in_pieces_ = false;  // the current line has been cut
};

}  // namespace pq::tunnel
