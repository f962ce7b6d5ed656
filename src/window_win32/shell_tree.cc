#include "window_win32/shell_tree.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace viva {

namespace fs = std::filesystem;

struct ShellFolderTree::Node {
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
  UINT flags = SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON;
  if (open) flags |= SHGFI_OPENICON;
  SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pidl), 0, &info, sizeof info, flags);
  return info.iIcon;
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
  HTREEITEM item = Add(TVI_ROOT, root, name, true);
  Fill(item);
  TreeView_Expand(tree_, item, TVE_EXPAND);
}

HTREEITEM ShellFolderTree::Add(HTREEITEM parent, PIDLIST_ABSOLUTE pidl, const std::wstring& name,
                               bool children) {
  auto node = std::make_unique<Node>();
  node->pidl = pidl;
  node->path = FileSystemPath(pidl);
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
  IShellFolder* folder = nullptr;
  if (ILIsEmpty(node->pidl)) {
    folder = desktop_;
    folder->AddRef();
  } else if (FAILED(desktop_->BindToObject(node->pidl, nullptr, IID_IShellFolder,
                                           reinterpret_cast<void**>(&folder)))) {
    return;
  }
  IEnumIDList* children = nullptr;
  if (folder->EnumObjects(GetParent(tree_), SHCONTF_FOLDERS, &children) != S_OK || !children) {
    folder->Release();
    return;
  }
  struct Child {
    std::wstring name;
    PIDLIST_ABSOLUTE pidl;
    bool children;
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
      found.push_back({name, ILCombine(node->pidl, child), (attributes & SFGAO_HASSUBFOLDER) != 0});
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
    if (!Add(item, each.pidl, each.name, each.children)) CoTaskMemFree(each.pidl);
  }
  if (found.empty()) {
    // No children after all: the expand button goes.
    TVITEMW data = {};
    data.mask = TVIF_CHILDREN;
    data.hItem = item;
    data.cChildren = 0;
    TreeView_SetItem(tree_, &data);
  }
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
