#pragma once
// The folders of one received offer. Each distinct first segment of the offered paths
// gets a new top folder in the save folder, named so that it never merges into anything
// already there ("Fotos", "Fotos (2)"); the folders below it are made by this program
// alone. Nothing on the way to a file may be a link: that is checked when it is placed.

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/protocol.h"

namespace core {

class FolderTree {
 public:
  FolderTree() = default;

  // Makes the top folders and every folder of the offer's (safe) paths in saveDir, and
  // syncs their parents so the folders outlast a power cut. Blocks: on a disk thread.
  // On a failure, what it made and is empty goes again.
  static base::Result<FolderTree> make(const std::string& saveDir, const std::vector<FileInfo>& files,
                                       const std::vector<std::string>& dirs);

  // The folder a file of path dir goes to (saveDir for ""), and the top folder it lies in
  // ("" for saveDir).
  struct Place {
    std::string folder, top;
  };
  Place place(const std::string& dir) const;

  // The new top folders, full paths, in the order of the offer.
  std::vector<std::string> tops() const;

  // Removes the folders made that hold nothing, deepest first: after a failed transfer.
  void removeEmpty() const;

 private:
  std::string saveDir_;
  std::map<std::string, std::string> tops_;  // first segment -> its folder's name in saveDir_
  std::vector<std::string> order_;           // first segments in the offer's order
  std::vector<std::string> made_;            // full paths, parents before children
};

// Whether the longest path of the offer's (safe) files and folders fits below saveDir
// within this system's limits, with room for the numbers of unique names. Windows
// (without long paths, which this program does not use): a file's full path at most 259
// UTF-16 units, a folder's 247; Linux: 4095 bytes.
base::Status checkPathRoom(const std::string& saveDir, const Offer& offer);

// Succeeds when every folder from top down to folder (below or equal to top) is a
// folder itself, not a link or junction. An empty top checks nothing.
base::Status checkNoLinks(const std::string& top, const std::string& folder);

}  // namespace core
