// The folder tree of the main window over the shell's namespace: rooted at the desktop, folders
// only (no zip or other folder-like files), with the shell's icons. A node's children are read
// when it is first expanded; nothing is refreshed afterwards. Where the shell stops (a folder
// deeper than its 260 characters), the platform layer lists the subfolders.
#pragma once

#include <filesystem>
#include <vector>

#include "window_win32/win32_api.h"

namespace viva {

class ShellFolderTree {
 public:
  ShellFolderTree() = default;
  ~ShellFolderTree();
  ShellFolderTree(const ShellFolderTree&) = delete;
  ShellFolderTree& operator=(const ShellFolderTree&) = delete;

  // Takes the tree-view control, gives it the shell's small icons, and fills in the desktop.
  void Attach(HWND tree);
  // TVN_ITEMEXPANDING: reads the item's children when they have not been read.
  void Expanding(HTREEITEM item);
  // TVN_DELETEITEM: frees what the item held.
  void Deleted(LPARAM data);
  // The file-system folder of an item; empty for a node of the shell's virtual folders.
  std::filesystem::path PathOf(HTREEITEM item) const;
  // Selects the node of `folder`, expanding the nodes above it, and scrolls it into view. False
  // when the shell has no such folder, or it does not lie below the desktop's nodes.
  bool Select(const std::filesystem::path& folder);

 private:
  struct Node;
  // Adds a node of the shell's `pidl` (taken over), or without one for the folder `path`.
  HTREEITEM Add(HTREEITEM parent, PIDLIST_ABSOLUTE pidl, const std::wstring& name, bool children,
                const std::filesystem::path& path);
  Node* NodeOf(HTREEITEM item) const;
  void Fill(HTREEITEM item);
  // The children as the shell enumerates them; false when it gives none (or cannot).
  bool FillFromShell(HTREEITEM item, const Node& node);

  HWND tree_ = nullptr;
  IShellFolder* desktop_ = nullptr;
};

}  // namespace viva
