// Build tool: turns the configuration, the capability files, the host's permission catalogue,
// the built user interface and the window icon into one C++ source, the application context.
//
//   cr_gen_context --config F --capabilities DIR --catalogue F --dist DIR --icon-rgba F --out F

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/capability_resolve.hpp"
#include "host/perfect_hash.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// C++ string literal of any bytes.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, std::string_view bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

struct Asset {
  std::string key;
  std::string compressed;
};

struct Args {
  fs::path config, capabilities, catalogue, dist, icon_rgba, out;
};

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const fs::path value = argv[i + 1];
    if (flag == "--config")
      a.config = value;
    else if (flag == "--capabilities")
      a.capabilities = value;
    else if (flag == "--catalogue")
      a.catalogue = value;
    else if (flag == "--dist")
      a.dist = value;
    else if (flag == "--icon-rgba")
      a.icon_rgba = value;
    else if (flag == "--out")
      a.out = value;
    else
      throw std::runtime_error("unknown option " + flag);
  }
  if (a.config.empty() || a.capabilities.empty() || a.catalogue.empty() || a.dist.empty() ||
      a.icon_rgba.empty() || a.out.empty())
    throw std::runtime_error(
        "usage: cr_gen_context --config F --capabilities DIR --catalogue F --dist DIR "
        "--icon-rgba F --out F");
  return a;
}

void generate(const Args& args) {
  const ordered_json config = ordered_json::parse(read_file(args.config));
  const json catalogue = json::parse(read_file(args.catalogue));

  // Assets, in key order so the script hashes come out in a fixed order.
  if (!fs::is_directory(args.dist))
    throw std::runtime_error("front-end folder missing: " + args.dist.string());
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(args.dist))
    if (e.is_regular_file()) files.push_back(e.path());
  std::vector<Asset> assets;
  std::vector<std::string> hashes;
  for (const auto& file : files) {
    const std::string key = "/" + fs::relative(file, args.dist).generic_string();
    assets.push_back({key, ""});
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  for (auto& asset : assets) {
    const std::string raw = read_file(args.dist / asset.key.substr(1));
    asset.compressed = brotli(raw);
    if (asset.key.ends_with(".js") || asset.key.ends_with(".mjs"))
      hashes.push_back(script_hash(raw));
  }
  if (assets.empty()) throw std::runtime_error("front-end folder is empty: " + args.dist.string());
  if (std::none_of(assets.begin(), assets.end(),
                   [](const Asset& a) { return a.key == "/index.html"; }))
    throw std::runtime_error("front-end folder has no index.html: " + args.dist.string());
  std::vector<std::string_view> keys;
  for (const auto& a : assets) keys.push_back(a.key);
  const auto [seeds, slot_of] = host::build_perfect_hash(keys);

  // The one capability file that applies.
  std::vector<fs::path> capability_files;
  for (const auto& e : fs::directory_iterator(args.capabilities))
    if (e.path().extension() == ".json") capability_files.push_back(e.path());
  if (capability_files.size() != 1)
    throw std::runtime_error("expected exactly one capability file");
  const json capability = json::parse(read_file(capability_files.front()));
  const host::ResolvedCapability resolved = host::resolve_capability(catalogue, capability);

  const std::string icon = read_file(args.icon_rgba);
  if (icon.size() != 128 * 128 * 4) throw std::runtime_error("the icon must be 128 x 128 RGBA");

  std::ostringstream out;
  out << "// Generated by cr_gen_context from config/, the permission catalogue and the front-end "
         "folder.\n"
         "// Do not edit.\n#include \"host/context.hpp\"\n\nnamespace host {\nnamespace {\n\n";
  out << "constexpr std::string_view kConfig = " << literal(config.dump()) << ";\n";
  out << "constexpr std::string_view kCatalogue = " << literal(catalogue.dump()) << ";\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    write_bytes(out, "kAsset" + std::to_string(i), assets[i].compressed);
  out << "\nconst AssetRecord kAssets[] = {\n";
  for (int index : slot_of)
    out << "    {" << literal(assets[index].key) << ", kAsset" << index << ", "
        << assets[index].compressed.size() << "},\n";
  out << "};\nconst std::uint32_t kSeeds[] = {";
  for (auto s : seeds) out << s << "u, ";
  out << "};\n\nconst std::string_view kScriptHashes[] = {";
  for (const auto& h : hashes) out << literal(h) << ", ";
  if (hashes.empty()) out << "\"\"";
  out << "};\n\n";
  write_bytes(out, "kIcon", icon);
  out << "\nconst std::string_view kWindows[] = {";
  for (const auto& w : resolved.windows) out << literal(w) << ", ";
  out << "};\n";
  out << "const Grant kGrant{kWindows, {}, std::nullopt};\n";
  int max_grants = 1;
  for (const auto& [command, count] : resolved.grants) max_grants = std::max(max_grants, count);
  out << "const Grant kGrants[] = {";
  for (int i = 0; i < max_grants; ++i) out << "kGrant, ";
  out << "};\n\nconst CapabilityEntry kCapability[] = {\n";
  for (const auto& [command, count] : resolved.grants)
    out << "    {" << literal(command) << ", ExecutionContext::local, {kGrants, " << count
        << "}},\n";
  out << "};\n\n}  // namespace\n\n";
  out << "const ContextData& generated_context_data() {\n"
         "  static const ContextData data{kConfig, kCatalogue, {kAssets, kSeeds},\n"
         "                                {kScriptHashes, "
      << hashes.size()
      << "}, kIcon, 128, 128, kCapability};\n"
         "  return data;\n}\n\n}  // namespace host\n";

  // The same text is left as it is, so a dist/ written again with the same bytes compiles and
  // links nothing (the build's custom commands look at the output's time again).
  std::error_code absent;
  if (fs::is_regular_file(args.out, absent) && read_file(args.out) == out.str()) {
    std::cout << "context: unchanged\n";
    return;
  }
  const fs::path temp = args.out.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary);
    file << out.str();
    if (!file) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, args.out);
  std::cout << "context: " << assets.size() << " assets, " << hashes.size() << " script hashes, "
            << resolved.grants.size() << " granted commands\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    generate(parse_args(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "cr_gen_context: " << e.what() << "\n";
    return 1;
  }
}
