// The machine profile: what the emulated machine is, read from one TOML file.
//
// Lookup order: the file named by TORVA_MACHINE; else machine.toml in the host's current
// directory; else the built-in default profile. Everything the programs read from the machine
// (device addresses, memory size bits, DOS version, CPU class, drives) derives from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

enum class DriveKind {
  floppy,       // 1 MB type, device class 9x
  floppy_640k,  // device class 7x
  fixed,        // SASI fixed disk, device class 8x
  scsi,         // device class Ax
  ram,          // RAM drive (unit bit in 0000:0488h)
  optical,      // SCSI, device type 84h
  optical_07,   // SCSI, device type 07h
};

const char* drive_kind_name(DriveKind kind);
bool is_removable(DriveKind kind);  // the floppy kinds: a medium can be changed or taken out

struct DriveConfig {
  char letter = 'A';
  DriveKind kind = DriveKind::floppy;
  int unit = -1;                               // -1: the next free unit of its device class
  std::optional<std::filesystem::path> path;   // a host directory (absolute once loaded) ...
  std::optional<std::filesystem::path> image;  // ... or a disk image
  std::vector<std::filesystem::path> media;    // a removable drive's media; the first is inserted
                                               // (none of path, image, media: no medium)
  std::string label;                           // volume label in Shift-JIS, at most 11 bytes
  bool read_only = false;
  std::optional<std::uint32_t> free_kb;
  std::vector<std::uint32_t> bad_sectors;
  // The volume of a hard-disk image: its partition-th DOS partition in table order (a floppy
  // image has one, partition 1).
  std::uint32_t partition = 1;
};

enum class CpuClass { i8086, v30, i80286, i80386, i80386_protected };

// One system file of a DOS edition as its directory entry shows it.
struct SystemFileStamp {
  std::uint32_t size_bytes = 0;
  std::uint16_t date = 0;  // the directory date and time words
  std::uint16_t time = 0;
  bool operator==(const SystemFileStamp&) const = default;
};
// A DOS edition that version() recognises on a drive by its two system files.
struct DosEdition {
  std::uint16_t version_code = 0;  // what version() answers: major * 100 + minor as a rule
  SystemFileStamp io_sys;
  SystemFileStamp msdos_sys;
};
constexpr std::size_t kDosEditionRowsMax = 32;

struct MachineProfile {
  std::filesystem::path source;  // the file read, empty for the built-in default
  int dos_version = 500;         // major * 100 + minor
  int memory_kb = 640;           // 128..768 in steps of 128
  bool high_resolution = false;
  CpuClass cpu = CpuClass::i80386;
  int crt_mode = 0;
  char current_drive = 'A';
  bool function_key_line = true;
  std::optional<std::string> program;  // the DOS path of the running program's own file
  std::map<std::string, std::string> env;
  std::map<char, DriveConfig> drives;      // by letter
  std::optional<std::string> exec_runner;  // the host command that runs target-machine programs
  // [[dos_edition]]: the editions version() recognises, the first match winning; none by
  // default, since each row is data taken from an edition's own disks.
  std::vector<DosEdition> dos_editions;
};

constexpr int kMemoryKbStep = 128;
constexpr int kMemoryKbMin = 128;
constexpr int kMemoryKbMax = 768;
constexpr std::size_t kVolumeLabelMax = 11;
// A partition table holds at most 16 entries.
constexpr int kPartitionMax = 16;

// A profile that cannot be used: the file, the key and what is wrong with it.
class ProfileError : public std::runtime_error {
 public:
  ProfileError(const std::string& file, const std::string& key, const std::string& reason);
  const std::string& file() const { return file_; }
  const std::string& key() const { return key_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_, key_, reason_;
};

// Parses a profile text; relative drive paths are taken relative to base_dir.
MachineProfile parse_profile(const std::string& toml_text, const std::filesystem::path& source,
                             const std::filesystem::path& base_dir);

// The default machine: A: the host's current directory, a write-protected 1 MB floppy; B: a
// second 1 MB floppy drive with no medium; C: a fixed disk in $XDG_DATA_HOME/torva/drive-c (created on first
// use).
MachineProfile default_profile();
std::filesystem::path default_drive_c_path();

// The lookup order above; throws ProfileError.
MachineProfile load_profile();

}  // namespace platform
