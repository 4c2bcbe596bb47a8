#include "platform/profile.hpp"

#include <toml++/toml.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {
namespace {

struct KindName {
  DriveKind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {DriveKind::floppy, "floppy"}, {DriveKind::floppy_640k, "floppy-640k"}, {DriveKind::fixed, "fixed"},
    {DriveKind::scsi, "scsi"},     {DriveKind::ram, "ram"},                 {DriveKind::optical, "optical"},
    {DriveKind::optical_07, "optical-07"},
};

struct CpuName {
  CpuClass cpu;
  const char* name;
};
constexpr CpuName kCpuNames[] = {
    {CpuClass::i8086, "8086"},   {CpuClass::v30, "V30"}, {CpuClass::i80286, "80286"},
    {CpuClass::i80386, "80386"}, {CpuClass::i80386_protected, "80386-protected"},
};

const std::set<std::string> kTopKeys = {"dos_version", "memory_kb",     "high_resolution",   "cpu",
                                        "crt_mode",    "current_drive", "function_key_line", "program",
                                        "env",         "drive",         "exec"};
const std::set<std::string> kDriveKeys = {"kind",      "unit",    "path",        "image", "media",
                                          "label",     "read_only", "free_kb", "bad_sectors"};

// Reads one profile; every complaint names the key as a dotted path.
class ProfileReader {
 public:
  ProfileReader(std::string file, std::filesystem::path base_dir)
      : file_(std::move(file)), base_dir_(std::move(base_dir)) {}

  [[noreturn]] void fail(const std::string& key, const std::string& reason) const {
    throw ProfileError(file_, key, reason);
  }

  template <typename T>
  T get(const toml::node& node, const std::string& key, const char* type_name) const {
    auto value = node.value_exact<T>();
    if (!value) fail(key, std::string("must be ") + type_name);
    return *value;
  }

  int get_int(const toml::node& node, const std::string& key, long long low, long long high) const {
    const auto value = get<int64_t>(node, key, "an integer");
    if (value < low || value > high)
      fail(key, "must be between " + std::to_string(low) + " and " + std::to_string(high));
    return static_cast<int>(value);
  }

  std::filesystem::path host_path(const toml::node& node, const std::string& key) const {
    std::filesystem::path p = get<std::string>(node, key, "a string");
    if (p.is_relative()) p = base_dir_ / p;
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(p, ec);
    if (ec || !std::filesystem::exists(canonical)) fail(key, "names " + p.string() + ", which does not exist");
    return canonical;
  }

  char drive_letter(const std::string& text, const std::string& key) const {
    if (text.size() != 1 || !std::isalpha(static_cast<unsigned char>(text[0])))
      fail(key, "must be a drive letter A to Z");
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }

  DriveConfig drive(const std::string& letter_text, const toml::node& node) const {
    const std::string prefix = "drive." + letter_text;
    const auto* table = node.as_table();
    if (!table) fail(prefix, "must be a table");
    DriveConfig d;
    d.letter = drive_letter(letter_text, prefix);
    for (const auto& [k, v] : *table) {
      const std::string key(k.str());
      const std::string full = prefix + "." + key;
      if (!kDriveKeys.count(key)) fail(full, "is not a key of a drive");
      if (key == "kind") {
        const auto name = get<std::string>(v, full, "a string");
        bool found = false;
        for (const auto& kn : kKindNames)
          if (name == kn.name) d.kind = kn.kind, found = true;
        if (!found)
          fail(full, "must be one of floppy, floppy-640k, fixed, scsi, ram, optical, optical-07");
      } else if (key == "unit") {
        d.unit = get_int(v, full, 0, 15);
      } else if (key == "path") {
        d.path = host_path(v, full);
        if (!std::filesystem::is_directory(*d.path)) fail(full, "names " + d.path->string() + ", which is not a directory");
      } else if (key == "image") {
        d.image = host_path(v, full);
      } else if (key == "media") {
        const auto* array = v.as_array();
        if (!array || array->empty()) fail(full, "must be a non-empty array of strings");
        for (std::size_t i = 0; i < array->size(); ++i)
          d.media.push_back(host_path(*array->get(i), full + "[" + std::to_string(i) + "]"));
      } else if (key == "label") {
        d.label = get<std::string>(v, full, "a string");
        if (d.label.size() > kVolumeLabelMax) fail(full, "must have at most 11 characters");
      } else if (key == "read_only") {
        d.read_only = get<bool>(v, full, "true or false");
      } else if (key == "free_kb") {
        d.free_kb = static_cast<std::uint32_t>(get_int(v, full, 0, 2097151));
      } else if (key == "bad_sectors") {
        const auto* array = v.as_array();
        if (!array) fail(full, "must be an array of sector numbers");
        for (std::size_t i = 0; i < array->size(); ++i)
          d.bad_sectors.push_back(
              static_cast<std::uint32_t>(get_int(*array->get(i), full + "[" + std::to_string(i) + "]", 0, 0x7FFFFFFF)));
      }
    }
    const int sources = (d.path ? 1 : 0) + (d.image ? 1 : 0) + (d.media.empty() ? 0 : 1);
    if (sources == 0) fail(prefix, "needs one of path, image or media");
    if (sources > 1) fail(prefix, "takes only one of path, image or media");
    if (!d.media.empty() && !is_removable(d.kind)) fail(prefix + ".media", "is only for a removable (floppy) drive");
    if (!d.bad_sectors.empty() && !d.image && d.media.empty()) fail(prefix + ".bad_sectors", "is only for an image drive");
    return d;
  }

  MachineProfile read(const toml::table& root) const {
    MachineProfile p;
    p.env.clear();
    for (const auto& [k, v] : root) {
      const std::string key(k.str());
      if (!kTopKeys.count(key)) fail(key, "is not a key of a machine profile");
      if (key == "dos_version") {
        p.dos_version = get_int(v, key, 200, 999);
      } else if (key == "memory_kb") {
        p.memory_kb = get_int(v, key, kMemoryKbMin, kMemoryKbMax);
        if (p.memory_kb % kMemoryKbStep) fail(key, "must be a multiple of 128");
      } else if (key == "high_resolution") {
        p.high_resolution = get<bool>(v, key, "true or false");
      } else if (key == "cpu") {
        const auto name = get<std::string>(v, key, "a string");
        bool found = false;
        for (const auto& cn : kCpuNames)
          if (name == cn.name) p.cpu = cn.cpu, found = true;
        if (!found) fail(key, "must be one of 8086, V30, 80286, 80386, 80386-protected");
      } else if (key == "crt_mode") {
        p.crt_mode = get_int(v, key, 0, 255);
      } else if (key == "current_drive") {
        p.current_drive = drive_letter(get<std::string>(v, key, "a string"), key);
      } else if (key == "function_key_line") {
        p.function_key_line = get<bool>(v, key, "true or false");
      } else if (key == "program") {
        p.program = get<std::string>(v, key, "a string");
      } else if (key == "env") {
        const auto* table = v.as_table();
        if (!table) fail(key, "must be a table");
        for (const auto& [ek, ev] : *table) p.env[std::string(ek.str())] = get<std::string>(ev, "env." + std::string(ek.str()), "a string");
      } else if (key == "drive") {
        const auto* table = v.as_table();
        if (!table) fail(key, "must be a table of drives");
        for (const auto& [letter, node] : *table) {
          auto d = drive(std::string(letter.str()), node);
          if (p.drives.count(d.letter)) fail("drive." + std::string(letter.str()), "names a drive twice");
          p.drives[d.letter] = std::move(d);
        }
      } else if (key == "exec") {
        const auto* table = v.as_table();
        if (!table) fail(key, "must be a table");
        for (const auto& [ek, ev] : *table) {
          if (ek.str() != "runner") fail("exec." + std::string(ek.str()), "is not a key of exec");
          p.exec_runner = get<std::string>(ev, "exec.runner", "a string");
        }
      }
    }
    if (p.drives.empty()) fail("drive", "the machine needs at least one drive");
    if (!p.drives.count(p.current_drive))
      fail("current_drive", std::string("names drive ") + p.current_drive + ":, which the profile does not have");
    return p;
  }

 private:
  std::string file_;
  std::filesystem::path base_dir_;
};

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ProfileError(file.string(), "", "cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

const char* drive_kind_name(DriveKind kind) {
  for (const auto& kn : kKindNames)
    if (kn.kind == kind) return kn.name;
  return "?";
}

bool is_removable(DriveKind kind) { return kind == DriveKind::floppy || kind == DriveKind::floppy_640k; }

ProfileError::ProfileError(const std::string& file, const std::string& key, const std::string& reason)
    : std::runtime_error(file + (key.empty() ? "" : ": " + key) + ": " + reason),
      file_(file), key_(key), reason_(reason) {}

MachineProfile parse_profile(const std::string& toml_text, const std::filesystem::path& source,
                             const std::filesystem::path& base_dir) {
  toml::table root;
  try {
    root = toml::parse(toml_text, source.string());
  } catch (const toml::parse_error& e) {
    std::ostringstream where;
    where << "line " << e.source().begin.line;
    throw ProfileError(source.string(), where.str(), std::string(e.description()));
  }
  auto profile = ProfileReader(source.string(), base_dir).read(root);
  profile.source = source;
  return profile;
}

std::filesystem::path default_drive_c_path() {
  std::filesystem::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    data = std::filesystem::path(home) / ".local" / "share";
  } else {
    data = std::filesystem::temp_directory_path();
  }
  return data / "torva" / "drive-c";
}

MachineProfile default_profile() {
  MachineProfile p;
  DriveConfig a;
  a.letter = 'A';
  a.kind = DriveKind::floppy;
  a.path = std::filesystem::current_path();
  a.read_only = true;  // installation disks are write-protected; no script changes the user's files by mistake
  p.drives['A'] = a;

  DriveConfig c;
  c.letter = 'C';
  c.kind = DriveKind::fixed;
  const auto c_path = default_drive_c_path();
  std::error_code ec;
  std::filesystem::create_directories(c_path, ec);
  if (ec || !std::filesystem::is_directory(c_path))
    throw ProfileError("(default profile)", "drive.C.path", "cannot create " + c_path.string() + ": " + ec.message());
  c.path = c_path;
  p.drives['C'] = c;

  p.env["PATH"] = "A:\\;C:\\";
  p.current_drive = 'A';
  return p;
}

MachineProfile load_profile() {
  if (const char* named = std::getenv("TORVA_MACHINE"); named && *named) {
    const std::filesystem::path file = named;
    std::error_code ec;
    const auto base = std::filesystem::absolute(file, ec).parent_path();
    return parse_profile(read_text(file), file, base);
  }
  const std::filesystem::path local = "machine.toml";
  if (std::filesystem::exists(local)) return parse_profile(read_text(local), local, std::filesystem::current_path());
  return default_profile();
}

}  // namespace platform
