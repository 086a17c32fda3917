// The playlist's folders (see playlist.h): read with opendir, each entry looked at with
// stat, each regular file's first bytes given to sv_probe.  No process-wide state; the
// main thread.
#include "play/playlist.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/input.h"
#include "cli/text.h"
#include "sonovar/sonovar.h"

namespace {

// Turns one command-line operand into paths to play: playlist_add passes anything but a folder
// straight through, and otherwise starts a walk that playlist_folder carries down the tree depth
// first. Paths and error lines go straight into the caller's vectors. The record of folders seen
// lasts for one operand, so naming a folder twice lists its modules twice.
struct PlaylistWalk {
  std::vector<std::string>* files;
  std::vector<std::string>* problems;
  std::vector<InputIdentity> folders_seen;  // each folder read once, whatever leads to it
};

// Tests and marks in one step: after false the folder counts as read, so the caller must read it
// then. Device and inode identify it, which ends loops made by links.
bool playlist_seen(PlaylistWalk* walk, const struct stat& info) {
  for (const InputIdentity& seen : walk->folders_seen) {
    if (seen.device == info.st_dev && seen.inode == info.st_ino) return true;
  }
  walk->folders_seen.push_back(
      {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
  return false;
}

void playlist_folder(PlaylistWalk* walk, const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    walk->problems->push_back(cli_escape(folder.c_str()) +
                              ": cannot read the folder: " + std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden entries
    names.emplace_back(entry->d_name);
  }
  // Closed before the descent, so nested folders do not each hold a descriptor open.
  closedir(listing);
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) continue;  // a dangling link: nothing to play
    if (S_ISDIR(info.st_mode)) {
      if (!playlist_seen(walk, info)) playlist_folder(walk, path);
    } else if (S_ISREG(info.st_mode) && playlist_is_module(path.c_str())) {
      walk->files->push_back(path);
    }
  }
}

}  // namespace

bool playlist_is_module(const char* path) {
  InputIdentity identity{};
  uint64_t size = 0;
  char reason[SV_REASON_BYTES];
  const int fd = input_open(path, &identity, &size, reason, sizeof reason);
  if (fd < 0) return false;
  uint8_t first[SV_PROBE_BYTES];
  size_t got = 0;
  // A read may return less than asked, so it repeats until the buffer is full; a shorter file is
  // probed with the bytes it has.
  while (got < sizeof first) {
    const ssize_t n = read(fd, first + got, sizeof first - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return sv_probe(first, got) != nullptr;
}

void playlist_add(const char* operand, std::vector<std::string>* files,
                  std::vector<std::string>* problems) {
  struct stat info {};
  if (std::strcmp(operand, "-") == 0 || stat(operand, &info) != 0 || !S_ISDIR(info.st_mode)) {
    files->emplace_back(operand);
    return;
  }
  PlaylistWalk walk{files, problems, {}};
  // The vectors may already hold entries from earlier operands, so only growth counts. A folder
  // that could not be read has added its own line and gets no second one.
  const size_t before = files->size();
  const size_t problems_before = problems->size();
  (void)playlist_seen(&walk, info);
  playlist_folder(&walk, operand);
  if (files->size() == before && problems->size() == problems_before) {
    problems->push_back(cli_escape(operand) + ": no module in the folder");
  }
}
