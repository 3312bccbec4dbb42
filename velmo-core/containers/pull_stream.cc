/*
 * Turns the bytes of an image pull's HTTP answer into layer numbers, progress lines and one final
 * outcome. Chunk framing is stripped first if the headers announced it; complete lines then go to
 * the status, header or record step that phase_ selects. Unfinished lines wait in pending_ and
 * chunk_line_ between calls, so the input may be split at any byte. The first failure is kept in
 * failure_ and stops further reading. After the last feed, the caller ends with finish, or with
 * read_failed if reading broke, and gets the outcome from there.
 */
#include "containers/pull_stream.h"

#include <algorithm>
#include <limits>

#include "base/json.h"
#include "base/text.h"
#include "containers/image_download.h"

namespace velmo {

namespace {

constexpr auto kProgressEvery = std::chrono::seconds(3);
constexpr auto kLayersEvery = std::chrono::milliseconds(250);
constexpr std::size_t kLongestChunkLine = 4096;
constexpr const char* kNoAnswer = "Podman's API did not answer.";
constexpr const char* kBrokeOff = "The download broke off: ";
constexpr const char* kBadChunks = "the answer's chunks are malformed";

// The second run of non-white-space characters, or "".
std::string_view second_word(std::string_view line) {
  std::size_t pos = 0;
  std::size_t word = 0;
  while (pos < line.size()) {
    while (pos < line.size()) {
      const Decoded d = decode_utf8_at(line, pos);
      if (!d.valid || !is_white_space(d.value)) break;
      pos += d.length;
    }
    const std::size_t start = pos;
    while (pos < line.size()) {
      const Decoded d = decode_utf8_at(line, pos);
      if (d.valid && is_white_space(d.value)) break;
      pos += d.length;
    }
    // The length test keeps white space at the end of the line from counting as a word. For
    // "HTTP/1.1 200 OK" the second run gives "200".
    if (pos > start && ++word == 2) return line.substr(start, pos - start);
  }
  return {};
}

std::uint64_t percent_of(std::uint64_t done, std::uint64_t all) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // all must not be 0, which progress_line checks first. Up to this bound done * 100 fits the type
  // and the division is exact, rounded down: 700 of 2048 gives 34.
  if (done <= kLargest / 100) return done * 100 / all;
  const long double percent = static_cast<long double>(done) * 100 / all;
  // Only layers that report more bytes than their totals get here; a number too large for
  // the type must not reach the conversion, whose result would be undefined.
  if (percent >= static_cast<long double>(kLargest)) return kLargest;
  return static_cast<std::uint64_t>(percent);
}

// The size of a chunk from its size line ("1a2b", maybe ";extension"), or none.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = line.substr(0, line.find(';'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Sixteen hex digits fill 64 bits exactly, so this limit keeps the sum below from overflowing.
  // "1a2b" builds up as 1, 26, 418, 6699.
  if (line.empty() || line.size() > 16) return std::nullopt;
  std::uint64_t size = 0;
  for (const char c : line) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  return size;
}

// The first non-empty line of a record's error text, with all JSON escapes read; a control
// character that the escapes brought in (a terminal's escape sequence) shows as U+FFFD. An
// absent, unreadable or empty text would leave the user a sentence that ends in nothing.
std::string error_message(std::string_view record) {
  const std::optional<std::string> text = json_string_value(record, "error");
  if (!text) return "the download failed";
  for (const std::string& line : split_lines(*text)) {
    const std::string_view said = trim(line);
    if (said.empty()) continue;
    std::string shown;
    std::size_t pos = 0;
    while (pos < said.size()) {
      const Decoded d = decode_utf8_at(said, pos);
      pos += d.length;
      // Covers the C0 controls, DEL and the C1 controls; tab is the one that is kept.
      const bool control = d.value < 0x20 || (d.value >= 0x7F && d.value <= 0x9F);
      append_utf8(shown, control && d.value != U'\t' ? U'\uFFFD' : d.value);
    }
    return shown;
  }
  return "the download failed";
}

// Collects bytes up to a line feed into line; true when the line is complete.
bool collect_line(std::string_view& bytes, std::string& line) {
  // Appends to what earlier calls left in line, so the caller has to clear it after each complete
  // line. The line feed is dropped, but a carriage return before it stays.
  const std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) {
    line += bytes;
    bytes = {};
    return false;
  }
  line += bytes.substr(0, end);
  bytes.remove_prefix(end + 1);
  return true;
}

}  // namespace

std::string progress_line(const std::vector<LayerProgress>& layers) {
  const PullProgress sums = pull_progress({}, layers);
  // The test for 0 also protects the division in percent_of, as when the known layers were all
  // present already and report no size.
  if (sums.every_total_known && sums.total != 0) {
    return "Downloading: " + format_size(sums.done) + " of " + format_size(sums.total) + " (" +
           std::to_string(percent_of(sums.done, sums.total)) + " %) ...";
  }
  return "Downloading: " + format_size(sums.done) + " so far ...";
}

PullStreamReader::PullStreamReader(SteadyClock clock, LineWriter write_progress, LayersWriter write_layers)
    : clock_(std::move(clock)), write_progress_(std::move(write_progress)), write_layers_(std::move(write_layers)) {}

bool PullStreamReader::feed(std::string_view bytes) {
  while (!bytes.empty() && !failure_ && chunk_ != Chunk::Finished) {
    if (phase_ == Phase::Body && chunked_) {
      take_chunked(bytes);
    } else if (collect_line(bytes, pending_)) {
      // One line at a time: the end of the headers may switch the body to chunks.
      const std::string line = std::move(pending_);
      // A moved-from string has unspecified content, so it is cleared before the next line is
      // collected into it.
      pending_.clear();
      take_line(line);
    }
  }
  return !failure_ && chunk_ != Chunk::Finished;
}

void PullStreamReader::take_text(std::string_view bytes) {
  while (!bytes.empty() && !failure_) {
    // A record may span several chunks: its first part stays in pending_ until a later chunk
    // brings the line feed.
    if (!collect_line(bytes, pending_)) return;
    const std::string line = std::move(pending_);
    pending_.clear();
    take_line(line);
  }
}

void PullStreamReader::take_chunked(std::string_view& bytes) {
  // One call makes one step through Size, Data, DataEnd and back to Size, and feed repeats it
  // while bytes remain. For "3\r\nabc\r\n" the steps read the size 3, the three data bytes, then
  // the line end that closes the chunk.
  switch (chunk_) {
    case Chunk::Size: {
      const bool complete = collect_line(bytes, chunk_line_);
      // Tested before completeness, so an overlong size line is refused without waiting for its
      // line feed.
      if (chunk_line_.size() > kLongestChunkLine) return settle(std::string(kBrokeOff) + kBadChunks);
      if (!complete) return;
      const std::optional<std::uint64_t> size = chunk_size(chunk_line_);
      chunk_line_.clear();
      if (!size) return settle(std::string(kBrokeOff) + kBadChunks);
      chunk_left_ = *size;
      chunk_ = *size == 0 ? Chunk::Finished : Chunk::Data;
      return;
    }
    case Chunk::Data: {
      // The chunk may be larger than the bytes at hand: with 64 left and 10 given, 10 are taken
      // and 54 stay in chunk_left_ for the next call. The cast is lossless because the result is
      // at most bytes.size().
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, bytes.size()));
      take_text(bytes.substr(0, take));
      bytes.remove_prefix(take);
      chunk_left_ -= take;
      if (chunk_left_ == 0) chunk_ = Chunk::DataEnd;
      return;
    }
    case Chunk::DataEnd: {
      const bool complete = collect_line(bytes, chunk_line_);
      // Even an unfinished line may hold no more than a carriage return here. Anything else means
      // the data ran past the announced size.
      if (chunk_line_ != "" && chunk_line_ != "\r") return settle(std::string(kBrokeOff) + kBadChunks);
      if (!complete) return;
      chunk_line_.clear();
      chunk_ = Chunk::Size;
      return;
    }
    case Chunk::Finished:
      bytes = {};
      return;
  }
}

void PullStreamReader::take_line(const std::string& line) {
  if (phase_ == Phase::StatusLine) {
    if (!is_valid_utf8(line)) return settle(kNoAnswer);
    // The whole word is compared, so "2000" is refused although it begins with 200.
    if (second_word(line) != "200") {
      return settle("Podman's API answered: " + std::string(trim(line)));
    }
    // The accepted status line counts as the last progress line for the pacing.
    last_progress_ = clock_();
    phase_ = Phase::Headers;
    return;
  }
  if (!is_valid_utf8(line)) return settle(std::string(kBrokeOff) + "the answer is not valid UTF-8");
  if (phase_ == Phase::Headers) return take_header(line);
  take_record(line);
}

void PullStreamReader::take_header(std::string_view line) {
  if (trim(line).empty()) {
    phase_ = Phase::Body;
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  if (to_lower(trim(line.substr(0, colon))) != "transfer-encoding") return;
  // Chunked is always the last coding when it is used.
  if (ends_with(to_lower(trim(line.substr(colon + 1))), "chunked")) chunked_ = true;
}

void PullStreamReader::take_record(std::string_view line) {
  // Checked before id and status, so an error settles the answer whatever else the record holds.
  // If its text cannot be read, error_message supplies a general one.
  if (line.find("\"error\"") != std::string_view::npos) return settle(error_message(line));
  const std::optional<std::string> id = json_text_value(line, "id");
  const std::optional<std::string> status = json_text_value(line, "status");
  if (id && status) {
    LayerProgress* layer = nullptr;
    for (LayerProgress& known : layers_) {
      if (known.id == *id) layer = &known;
    }
    if (!layer) {
      // Layers stay in the order of their first record. The pointer is valid only until the vector
      // grows again, so it is not kept beyond this record.
      layer = &layers_.emplace_back();
      layer->id = *id;
    }
    if (*status == "Downloading") {
      // Numbers missing from a record leave the earlier ones in place.
      if (const auto current = json_number_value(line, "current")) layer->current = *current;
      if (const auto total = json_number_value(line, "total")) {
        layer->total = *total;
        layer->total_known = true;
      }
    } else if (*status == "Download complete" || *status == "Already exists" || *status == "Pull complete") {
      // A finished layer may never have told its total, so its last current stands in: 7 of
      // unknown becomes 7 of 7, while 100 of 1000 becomes 1000 of 1000. A layer seen for the first
      // time here counts as 0 of 0 and does not hold back the percentage.
      const std::uint64_t size = layer->total_known ? layer->total : layer->current;
      layer->total_known = true;
      layer->current = size;
      layer->total = size;
    }
  }
  // One look at the clock serves both pacings, which run on separate marks. No timer is involved:
  // output comes only when a record arrives.
  const auto now = clock_();
  if (id && status && write_layers_ && (!last_layers_ || now - *last_layers_ >= kLayersEvery)) {
    write_layers_(layers_);
    last_layers_ = now;
  }
  if (now - last_progress_ >= kProgressEvery) {
    write_progress_(progress_line(layers_));
    last_progress_ = now;
  }
}

void PullStreamReader::settle(std::string message) {
  // Later failures do not replace the first.
  if (!failure_) failure_ = std::move(message);
}

Outcome PullStreamReader::finish() {
  // The last line may end with the stream instead of a line feed.
  if (!failure_ && !pending_.empty()) {
    const std::string line = std::move(pending_);
    pending_.clear();
    take_line(line);
  }
  // Read after the leftover line was taken, because that line may itself have settled the answer.
  if (failure_) return fail(*failure_);
  if (phase_ == Phase::StatusLine) return fail(kNoAnswer);
  write_layers_now();
  return Outcome::success();
}

void PullStreamReader::write_layers_now() {
  if (write_layers_ && !layers_.empty()) write_layers_(layers_);
}

Outcome PullStreamReader::read_failed(const std::string& error) {
  // The order matters: a failure already found says more than the read error, and after the last
  // chunk the answer is complete, so a broken connection no longer counts.
  if (failure_) return fail(*failure_);
  if (chunk_ == Chunk::Finished) return finish();
  if (phase_ == Phase::StatusLine) return fail(kNoAnswer);
  return fail(kBrokeOff + error);
}

}  // namespace velmo
