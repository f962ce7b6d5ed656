#include "window_win32/shell_tree.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_system.h"

namespace viva {

namespace fs = std::filesystem;

struct ShellFolderTree::Node {
  // The shell's name of the node; null for a folder that the shell does not reach (deeper than
  // its 260 characters), which the platform layer lists instead.
  PIDLIST_ABSOLUTE pidl = nullptr;
  fs::path path;  // the file-system folder; empty for a virtual node
  bool filled = false;
  ~Node() { CoTaskMemFree(pidl); }
};

namespace {

// The text of a STRRET, which the shell hands over in one of three forms; frees what it owns.
std::wstring TextOf(STRRET& text, PCUITEMID_CHILD child) {
  std::wstring result;
  switch (text.uType) {
    case STRRET_WSTR:
      if (text.pOleStr) result = text.pOleStr;
      CoTaskMemFree(text.pOleStr);
      break;
    case STRRET_OFFSET: {
      const char* ansi = reinterpret_cast<const char*>(child) + text.uOffset;
      const int size = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
      result.resize(size > 0 ? size - 1 : 0);
      if (size > 1) MultiByteToWideChar(CP_ACP, 0, ansi, -1, result.data(), size);
      break;
    }
    case STRRET_CSTR: {
      const int size = MultiByteToWideChar(CP_ACP, 0, text.cStr, -1, nullptr, 0);
      result.resize(size > 0 ? size - 1 : 0);
      if (size > 1) MultiByteToWideChar(CP_ACP, 0, text.cStr, -1, result.data(), size);
      break;
    }
  }
  return result;
}

fs::path FileSystemPath(PCIDLIST_ABSOLUTE pidl) {
  std::wstring buffer(32768, L'\0');
  if (!SHGetPathFromIDListEx(pidl, buffer.data(), static_cast<DWORD>(buffer.size()), GPFIDL_DEFAULT)) {
    return fs::path();
  }
  buffer.resize(wcslen(buffer.c_str()));
  return fs::path(buffer);
}

int IconOf(PCIDLIST_ABSOLUTE pidl, bool open) {
  SHFILEINFOW info = {};
  UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON;
  if (open) flags |= SHGFI_OPENICON;
  if (pidl) {
    SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pidl), 0, &info, sizeof info, flags | SHGFI_PIDL);
  } else {
    // A folder the shell does not reach: the shell's icon of any folder, nothing read from disk.
    SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info, flags | SHGFI_USEFILEATTRIBUTES);
  }
  return info.iIcon;
}

// The subfolders of a file-system folder as the platform layer lists them, at any depth (the
// extended-length form), hidden and system folders left out as the shell leaves them out; by name.
std::vector<std::pair<std::wstring, fs::path>> ListedSubfolders(const fs::path& folder) {
  std::vector<std::pair<std::wstring, fs::path>> found;
  std::string why;
  ListFolder(
      folder,
      [&](const FolderEntry& entry) {
        if (entry.kind != PathKind::kFolder) return;
        const fs::path child = folder / entry.name;
        const DWORD attributes = GetFileAttributesW(SystemPath(child).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
          return;
        }
        found.emplace_back(entry.name.wstring(), child);
      },
      why);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), -1, b.first.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  return found;
}

}  // namespace

ShellFolderTree::~ShellFolderTree() {
  if (tree_) TreeView_DeleteAllItems(tree_);
  if (desktop_) desktop_->Release();
}

void ShellFolderTree::Attach(HWND tree) {
  tree_ = tree;
  if (FAILED(SHGetDesktopFolder(&desktop_))) desktop_ = nullptr;
  SHFILEINFOW info = {};
  const auto images = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(
      L"C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  if (images) TreeView_SetImageList(tree_, images, TVSIL_NORMAL);
  PIDLIST_ABSOLUTE root = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &root)) || !root) return;
  std::wstring name = L"Desktop";
  if (desktop_) {
    STRRET text = {};
    if (SUCCEEDED(desktop_->GetDisplayNameOf(root, SHGDN_NORMAL, &text))) {
      name = TextOf(text, root);
    }
  }
  HTREEITEM item = Add(TVI_ROOT, root, name, true, fs::path());
  Fill(item);
  TreeView_Expand(tree_, item, TVE_EXPAND);
}

HTREEITEM ShellFolderTree::Add(HTREEITEM parent, PIDLIST_ABSOLUTE pidl, const std::wstring& name,
                               bool children, const fs::path& path) {
  auto node = std::make_unique<Node>();
  node->pidl = pidl;
  // A folder in a file-system folder: the parent's path and its own name, at any depth and in any
  // script. (The shell names no path deeper than 260 characters, and wine's shell none whose
  // name the ANSI code page lacks.) The drives and the shell's special folders: the shell's path.
  node->path = !path.empty() || !pidl ? path : FileSystemPath(pidl);
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
  insert.item.pszText = const_cast<wchar_t*>(name.c_str());
  insert.item.iImage = IconOf(pidl, false);
  insert.item.iSelectedImage = IconOf(pidl, true);
  insert.item.cChildren = children ? 1 : 0;
  insert.item.lParam = reinterpret_cast<LPARAM>(node.get());
  HTREEITEM item = TreeView_InsertItem(tree_, &insert);
  if (item) node.release();  // the item owns it now; TVN_DELETEITEM frees it
  return item;
}

ShellFolderTree::Node* ShellFolderTree::NodeOf(HTREEITEM item) const {
  TVITEMW data = {};
  data.mask = TVIF_PARAM;
  data.hItem = item;
  if (!item || !TreeView_GetItem(tree_, &data)) return nullptr;
  return reinterpret_cast<Node*>(data.lParam);
}

void ShellFolderTree::Deleted(LPARAM data) { delete reinterpret_cast<Node*>(data); }

void ShellFolderTree::Expanding(HTREEITEM item) { Fill(item); }

void ShellFolderTree::Fill(HTREEITEM item) {
  Node* node = NodeOf(item);
  if (!node || node->filled || !desktop_) return;
  node->filled = true;
  if (!FillFromShell(item, *node) && !node->path.empty()) {
    // The shell stops at 260 characters; the platform layer goes on.
    const auto subfolders = ListedSubfolders(node->path);
    for (const auto& [name, path] : subfolders) Add(item, nullptr, name, true, path);
  }
  if (!TreeView_GetChild(tree_, item)) {
    // No children after all: the expand button goes.
    TVITEMW data = {};
    data.mask = TVIF_CHILDREN;
    data.hItem = item;
    data.cChildren = 0;
    TreeView_SetItem(tree_, &data);
  }
}

bool ShellFolderTree::FillFromShell(HTREEITEM item, const Node& parent) {
  const Node* node = &parent;
  if (!node->pidl) return false;
  IShellFolder* folder = nullptr;
  if (ILIsEmpty(node->pidl)) {
    folder = desktop_;
    folder->AddRef();
  } else if (FAILED(desktop_->BindToObject(node->pidl, nullptr, IID_IShellFolder,
                                           reinterpret_cast<void**>(&folder)))) {
    return false;
  }
  IEnumIDList* children = nullptr;
  if (folder->EnumObjects(GetParent(tree_), SHCONTF_FOLDERS, &children) != S_OK || !children) {
    folder->Release();
    return false;
  }
  struct Child {
    std::wstring name;
    PIDLIST_ABSOLUTE pidl;
    bool children;
    fs::path path;  // the parent's path and the child's own name in it; empty for virtual nodes
  };
  std::vector<Child> found;
  PITEMID_CHILD child = nullptr;
  while (children->Next(1, &child, nullptr) == S_OK) {
    SFGAOF attributes = SFGAO_FOLDER | SFGAO_STREAM | SFGAO_HASSUBFOLDER;
    PCUITEMID_CHILD one[] = {child};
    folder->GetAttributesOf(1, one, &attributes);
    // Folders only: a zip file is a folder to the shell and a stream as well.
    if ((attributes & SFGAO_FOLDER) && !(attributes & SFGAO_STREAM)) {
      STRRET text = {};
      std::wstring name;
      if (SUCCEEDED(folder->GetDisplayNameOf(child, SHGDN_INFOLDER, &text))) name = TextOf(text, child);
      fs::path path;
      if (!node->path.empty()) {
        STRRET parsing = {};
        if (SUCCEEDED(folder->GetDisplayNameOf(child, SHGDN_INFOLDER | SHGDN_FORPARSING, &parsing))) {
          path = node->path / TextOf(parsing, child);
        }
        if (!IsFolder(path)) path = node->path / name;
        if (!IsFolder(path)) path.clear();  // the shell's own path, then
      }
      // Past 260 characters the shell says no subfolders whatever there is: the node may have
      // some, as its expansion then tells.
      const bool children =
          (attributes & SFGAO_HASSUBFOLDER) != 0 || (!path.empty() && NeedsExtendedLength(path / L"x"));
      found.push_back({name, ILCombine(node->pidl, child), children, path});
    }
    CoTaskMemFree(child);
  }
  children->Release();
  folder->Release();
  // A file-system folder's subfolders by name; the desktop's and the computer's nodes in the
  // shell's own order.
  if (!node->path.empty()) {
    std::stable_sort(found.begin(), found.end(), [](const Child& a, const Child& b) {
      return CompareStringOrdinal(a.name.c_str(), -1, b.name.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
  }
  for (Child& each : found) {
    if (!Add(item, each.pidl, each.name, each.children, each.path)) CoTaskMemFree(each.pidl);
  }
  return !found.empty();
}

fs::path ShellFolderTree::PathOf(HTREEITEM item) const {
  const Node* node = NodeOf(item);
  return node ? node->path : fs::path();
}

bool ShellFolderTree::Select(const fs::path& folder) {
  if (!desktop_) return false;
  PIDLIST_ABSOLUTE target = nullptr;
  if (FAILED(SHParseDisplayName(folder.c_str(), nullptr, &target, 0, nullptr)) || !target) return false;
  bool selected = false;
  HTREEITEM item = TreeView_GetRoot(tree_);
  while (item && !selected) {
    const Node* node = NodeOf(item);
    if (!node) break;
    if (!node->pidl) {  // below the shell's reach: not a node the shell could name
      item = TreeView_GetNextSibling(tree_, item);
      continue;
    }
    if (ILIsEqual(node->pidl, target)) {
      TreeView_SelectItem(tree_, item);
      TreeView_EnsureVisible(tree_, item);
      selected = true;
      break;
    }
    if (!ILIsParent(node->pidl, target, FALSE)) {
      item = TreeView_GetNextSibling(tree_, item);
      continue;
    }
    Fill(item);
    TreeView_Expand(tree_, item, TVE_EXPAND);
    item = TreeView_GetChild(tree_, item);
  }
  CoTaskMemFree(target);
  return selected;
}

}  // namespace viva
