/*
 * Checks the tar writer and reader against each other in memory, and the reader alone against
 * sample archives from the test data folder. The helper written() builds an archive and read_all()
 * takes one apart through next() and read(), so most tests compare plain names and contents. The
 * others feed in cut or altered bytes, or call the writer against its rules, and look at what is
 * refused.
 */
#include "base/ustar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velmo {
namespace {

struct Read {
  std::string name;
  UstarMember::Kind kind;
  std::string content;
};

// Every member, its content read in pieces of the given size.
std::vector<Read> read_all(const std::string& bytes, std::size_t piece = 7) {
  std::istringstream in(bytes);
  UstarReader reader(in);
  std::vector<Read> members;
  for (;;) {
    Result<std::optional<UstarMember>> next = reader.next();
    EXPECT_TRUE(next.ok()) << next.message();
    // EXPECT_TRUE records a failure but goes on, so the loop has to leave before it uses a missing
    // member.
    if (!next || !*next) break;
    Read read{(*next)->name, (*next)->kind, {}};
    std::string buffer(piece, '\0');
    for (;;) {
      Result<std::size_t> got = reader.read(buffer.data(), buffer.size());
      EXPECT_TRUE(got.ok());
      if (!got || *got == 0) break;
      read.content.append(buffer, 0, *got);
    }
    // Ties the bytes handed out to the size the header announced.
    EXPECT_EQ(read.content.size(), (*next)->size) << read.name;
    members.push_back(std::move(read));
  }
  return members;
}

std::string written(const std::vector<std::pair<std::string, std::string>>& files) {
  std::ostringstream out;
  UstarWriter writer(out);
  for (const auto& [name, content] : files) {
    EXPECT_TRUE(writer.begin_file(name, content.size()).ok());
    // In two pieces, so a member's end is found wherever its last piece stops.
    if (!content.empty()) {
      // For one byte of content this first piece is empty, which must neither fail nor complete
      // the member.
      EXPECT_TRUE(writer.write(std::string_view(content).substr(0, content.size() / 2)).ok());
      EXPECT_TRUE(writer.write(std::string_view(content).substr(content.size() / 2)).ok());
    }
  }
  EXPECT_TRUE(writer.finish().ok());
  return out.str();
}

TEST(Ustar, WhatIsWrittenIsReadBackAtEveryBlockBoundary) {
  std::vector<std::pair<std::string, std::string>> files;
  // Sizes on both sides of a block's edge: they need 0, 511, 1, 0, 511 and 36 bytes of padding.
  for (std::size_t size : {0, 1, 511, 512, 513, 1500}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    files.emplace_back("images/file-" + std::to_string(size), content);
  }
  const std::string bytes = written(files);
  EXPECT_EQ(bytes.size() % 512, 0u);
  const std::vector<Read> members = read_all(bytes);
  ASSERT_EQ(members.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(members[i].name, files[i].first);
    EXPECT_EQ(members[i].kind, UstarMember::Kind::File);
    EXPECT_EQ(members[i].content, files[i].second);
  }
  // A member passed over unread is skipped whole.
  std::istringstream in(bytes);
  UstarReader reader(in);
  // No read() in between, so each next() has to skip the content and its padding to land on a
  // header.
  for (const auto& file : files) EXPECT_EQ((*reader.next())->name, file.first);
  EXPECT_FALSE(reader.next()->has_value());
}

TEST(Ustar, ReadsWhatGnuTarWritesInBothItsForms) {
  for (const char* form : {"gnu.tar", "pax.tar"}) {
    SCOPED_TRACE(form);
    // Binary mode keeps the bytes as they are on systems that translate line ends.
    std::ifstream in(std::string(VELMO_TEST_DATA) + "/tar/" + form, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<Read> members = read_all(bytes);
    // Extended headers must not be counted as members. ASSERT stops here, since the lines below
    // index the list.
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "a.txt");
    EXPECT_EQ(members[0].content, "short\n");
    EXPECT_EQ(members[1].kind, UstarMember::Kind::Folder);
    // The last part alone has 124 bytes and the name field 100, so the name can only come from an
    // extended header.
    EXPECT_EQ(members[2].name, "folder/" + std::string(120, 'n') + ".txt");  // longer than a header holds
    EXPECT_EQ(members[2].content, "long\n");
    EXPECT_EQ(members[3].name, "link");
    EXPECT_EQ(members[3].kind, UstarMember::Kind::Other);
    EXPECT_EQ(members[3].content, "");
  }
}

TEST(Ustar, BrokenArchivesAreRefused) {
  const std::string sound = written({{"a", std::string(600, 'x')}});
  std::string bad_checksum = sound;
  // Changes the name but not the checksum. As this is the first header, the reader says that it is
  // no tar archive, not that a header is damaged.
  bad_checksum[0] = 'b';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it is not a tar archive."},
      {std::string(512, 'y'), "it is not a tar archive."},
      {bad_checksum, "it is not a tar archive."},
      {sound.substr(0, 512 + 100), "it ends in the middle of a member."},
      {sound.substr(0, 512 + 1024), "it ends in the middle of a member."},  // no end blocks
  };
  for (const auto& [bytes, message] : cases) {
    std::istringstream in(bytes);
    UstarReader reader(in);
    Result<std::optional<UstarMember>> first = reader.next();
    // The first three cases fail at the first header. The cut ones still give member "a" and fail
    // only when the second call skips its content or looks for the next block: 600 bytes and 424
    // of padding make 1024, so the last case stops exactly at the member's end.
    Result<std::optional<UstarMember>> failed = first ? reader.next() : first;
    ASSERT_FALSE(failed.ok()) << bytes.size();
    EXPECT_EQ(failed.message(), message) << bytes.size();
  }
}

TEST(Ustar, OnlyPlainRelativeNamesAreSafe) {
  // "a..b" is allowed because only a whole part of two dots is refused; 256 bytes is one over the
  // limit.
  const std::vector<std::pair<std::string, bool>> names = {
      {"recipe.yaml", true}, {"images/1.tar", true}, {"a..b", true},
      {"", false},           {"/etc/passwd", false}, {"../x", false},
      {"a/../b", false},     {"a/..", false},        {"./a", false},
      {"a//b", false},       {"a/", false},          {"a\\b", false},
      {"a\nb", false},       {std::string(256, 'a'), false},
  };
  for (const auto& [name, safe] : names) EXPECT_EQ(is_safe_member_name(name), safe) << name;
}

TEST(Ustar, TheWriterKeepsToTheSizeItWasGiven) {
  std::ostringstream out;
  UstarWriter writer(out);
  EXPECT_FALSE(writer.begin_file("../a", 1).ok());
  EXPECT_FALSE(writer.begin_file(std::string(101, 'a'), 1).ok());
  // Succeeds only if the two refused names above left no member open.
  ASSERT_TRUE(writer.begin_file("a", 3).ok());
  EXPECT_FALSE(writer.write("abcd").ok());
  EXPECT_FALSE(writer.finish().ok());  // the member is not complete
  // The refused "abcd" must have used up none of the three bytes, or this would not complete the
  // member and finish() would fail.
  EXPECT_TRUE(writer.write("abc").ok());
  EXPECT_TRUE(writer.finish().ok());
}

}  // namespace
}  // namespace velmo
