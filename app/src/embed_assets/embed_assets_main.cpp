// Build step: compresses every file of the web UI's build folder with brotli into one blob and
// writes the C++ table that the shell serves them from (the blob is included by the assembler, so
// megabytes of assets cost the compiler nothing). Outputs are rewritten only when they change, so
// an unchanged UI rebuilds nothing.
//
//   corvane-embed-assets INPUT_DIR OUTPUT_CPP OUTPUT_BLOB

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::size_t offset = 0;
  std::size_t compressed = 0;
  std::size_t size = 0;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_if_changed(const fs::path& path, const std::string& content) {
  if (fs::exists(path) && read_all(path) == content) return true;
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  fs::rename(temporary, path);
  return true;
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

// Keys are written as C++ string literals; escape everything outside plain printable ASCII.
std::string cpp_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT_DIR OUTPUT_CPP OUTPUT_BLOB\n", argv[0]);
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path output_cpp = argv[2];
  const fs::path output_blob = fs::absolute(argv[3]);

  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(input, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error || files.empty()) {
    std::fprintf(stderr, "embed-assets: no files under %s\n", input.c_str());
    return 1;
  }
  std::ranges::sort(files);

  std::string blob;
  std::vector<Entry> entries;
  for (const fs::path& file : files) {
    const std::string bytes = read_all(file);
    const std::string packed = compress(bytes);
    if (packed.empty() && !bytes.empty()) {
      std::fprintf(stderr, "embed-assets: cannot compress %s\n", file.c_str());
      return 1;
    }
    entries.push_back({"/" + fs::relative(file, input).generic_string(), blob.size(), packed.size(), bytes.size()});
    blob += packed;
  }

  std::ostringstream cpp;
  std::string path_literal = cpp_literal(output_blob.string());
  path_literal = path_literal.substr(1, path_literal.size() - 2);
  cpp << "// Generated from the web UI's build output; do not edit.\n"
      << "// blob bytes: " << blob.size() << ", hash: " << std::hash<std::string>{}(blob) << "\n"
      << "#include \"shell/embedded_asset.hpp\"\n\n"
      << "asm(\".section .rodata\\n.balign 16\\n.globl corvane_embedded_asset_blob\\n"
      << ".hidden corvane_embedded_asset_blob\\ncorvane_embedded_asset_blob:\\n.incbin \\\"" << path_literal
      << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char corvane_embedded_asset_blob[];\n\n"
      << "namespace app_lib {\n\nnamespace {\n\nconst EmbeddedAsset kAssets[] = {\n";
  for (const Entry& entry : entries) {
    cpp << "    {" << cpp_literal(entry.key) << ", {corvane_embedded_asset_blob + " << entry.offset << ", "
        << entry.compressed << "}, " << entry.size << "},\n";
  }
  cpp << "};\n\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n\n"
      << "}  // namespace app_lib\n";

  if (!write_if_changed(output_blob, blob) || !write_if_changed(output_cpp, cpp.str())) {
    std::fprintf(stderr, "embed-assets: cannot write the outputs\n");
    return 1;
  }
  return 0;
}
