// The embedding step: reading the build output, compression, the script hash source and the
// generated table source.
#include "parlune/tools/asset_embedding.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>

namespace parlune::tools {
namespace {

namespace fs = std::filesystem;

// Checks each stage of embedding on small inputs with known results: folder reading, script
// hashing, compression and source generation. Only the folder-reading test needs real files, which
// TempFolder creates and removes with itself; the other tests pass bytes directly. The generator
// test reuses the digests that the hash test establishes, so a hashing error shows up in both.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/parlune-embed-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void write(const fs::path& relative, std::string_view text) const {
    fs::create_directories((path_ / relative).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test reads the folder.
    std::ofstream(path_ / relative, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(AssetEmbedding, ReadsEveryFileBelowTheFolderOrderedByKey) {
  const TempFolder folder;
  folder.write("index.html", "<p>");
  folder.write("assets/index-b.js", "b()");
  folder.write("assets/index-a.css", "p{}");
  // The explicit length is needed because the first byte is zero: built from the bare literal, the
  // string would be empty.
  folder.write("assets/fonts/x.woff2", std::string("\0\1\2", 3));
  // A folder without files must add no key to the list.
  fs::create_directories(folder.path() / "empty");

  const auto files = read_asset_folder(folder.path());
  ASSERT_TRUE(files.has_value()) << files.error();
  std::vector<std::string> keys;
  for (const auto& file : *files) keys.push_back(file.key);
  // The files were written in another order, so this also proves the sorting: "/assets/fonts"
  // comes before "/assets/index-a.css", and "/index.html" last.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/fonts/x.woff2", "/assets/index-a.css",
                                            "/assets/index-b.js", "/index.html"}));
  EXPECT_EQ(files->front().bytes, (std::vector<unsigned char>{0, 1, 2}));
}

TEST(AssetEmbedding, MissingFolderIsAnError) {
  const auto files = read_asset_folder("/nonexistent/parlune-dist");
  ASSERT_FALSE(files.has_value());
  EXPECT_NE(files.error().find("/nonexistent/parlune-dist"), std::string::npos);
}

TEST(AssetEmbedding, HashSourceIsQuotedBase64Sha256) {
  // SHA-256("abc") from FIPS 180-2.
  EXPECT_EQ(sha256_hash_source(bytes_of("abc")),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // Empty input still has a digest, which the generator test needs for its empty script.
  EXPECT_EQ(sha256_hash_source({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetEmbedding, CompressionRoundTrips) {
  std::string text;
  // The numbers run through all 1000 remainders and then repeat, so the 20000 lines hold the same
  // block 20 times and must compress to well under a quarter.
  for (int i = 0; i < 20'000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const auto stream = brotli_compress(bytes_of(text));
  ASSERT_TRUE(stream.has_value());
  EXPECT_LT(stream->size(), text.size() / 4);
  std::vector<unsigned char> decoded(text.size());
  // Goes in as the room available in decoded and comes back as the number of bytes written.
  std::size_t decoded_size = decoded.size();
  ASSERT_EQ(BrotliDecoderDecompress(stream->size(), stream->data(), &decoded_size, decoded.data()),
            BROTLI_DECODER_RESULT_SUCCESS);
  decoded.resize(decoded_size);
  EXPECT_EQ(decoded, bytes_of(text));
}

TEST(AssetEmbedding, GeneratedSourceHashesScriptsAndListsPages) {
  // The last key holds a quote, a backslash and a newline, which would break the generated string
  // literal if copied unescaped. Its content is empty, yet it is a script and must be hashed.
  const std::vector<AssetFile> files = {
      {"/assets/a.css", bytes_of("p{}")},
      {"/assets/a.js", bytes_of("abc")},
      {"/index.html", bytes_of("<p>")},
      {"/odd\"name\\\n.js", bytes_of("")},
  };
  const auto source = generate_asset_source(files);
  ASSERT_TRUE(source.has_value()) << source.error();
  // ASSET numbers follow the order of the input. The newline is expected as the three-digit octal
  // \012, which a digit after it could not extend.
  for (const auto expected : {
           R"({"/assets/a.css", ASSET_0},)",
           R"({"/assets/a.js", ASSET_1},)",
           R"({"/index.html", ASSET_2},)",
           R"({"/odd\"name\\\012.js", ASSET_3},)",
           R"("'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=')",
           R"("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=')",
           R"({"/index.html", {}},)",
           "const AssetTable& embedded_assets() { return TABLE; }",
       }) {
    EXPECT_NE(source->find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(source->find("{\"/assets/a.css\", {}}"), std::string::npos) << "only pages listed";
}

}  // namespace
}  // namespace parlune::tools
