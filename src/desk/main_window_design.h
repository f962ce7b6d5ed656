// The main window and the version window as they are designed: every control's name, kind, place,
// text, hint and font, the tab order, and the texts the windows show. Both views (the Qt window in
// window/ and the Win32 window in window_win32/) build their controls from this table, so that the
// two show the same window.
//
// Places are in pixels as designed at 120 dots per inch; a view scales them to its screen
// (DesignedToScreen). Texts are UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace viva {

// The screen resolution the windows were designed at.
inline constexpr int kDesignedDotsPerInch = 120;

// Designed pixels at `dots_per_inch`, rounded to the nearest pixel (halves away from zero).
int DesignedToScreen(int designed, double dots_per_inch);

// The controls of the main window, in the order of the design table.
enum class Control {
  Label13, FLBox, tvFold, Label6, lbSelNo, Label8, Label12, Label7, cbTZone, cbPsMs,
  udHur, Panel3, Label4, Label9, udMin, Panel2, Label3, Label10, udSec, Panel1, Label2, Label11,
  cbFTS, cbGUp, pbGP, btSlTrl, Label1, btTrgF, Label5, btProc, btVer, btHelp, btExit, SelFl,
  // Beyond the design: the actions that stand in the free space left of the run button.
  btReport,
};
inline constexpr size_t kControlCount = static_cast<size_t>(Control::btReport) + 1;

enum class ControlKind {
  kLabel,
  kFileList,     // a list of one folder's photos, multiple selection
  kFolderTree,   // the shell folder tree, folders only, rooted at the desktop
  kComboBox,     // a drop-down list with an edit field
  kUpDown,       // an up-down spinner
  kNumberPanel,  // the frame around a spinner's number label
  kNumberLabel,  // a spinner's number, inside its panel
  kCheckBox,
  kProgressBar,
  kButton,
  kHiddenList,   // the run's working list of names, never shown
};

// The faces the windows were designed with. A view takes a face that has Japanese glyphs where
// the designed one lacks them.
enum class FontFace {
  kTahoma,    // "Tahoma"
  kGothic,    // "ＭＳ Ｐゴシック"
  kMincho,    // "ＭＳ Ｐ明朝"
  kOldStyle,  // "CenturyOldst"
};

struct DesignedRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ControlDesign {
  Control control;
  const char* name;  // the control's name ("FLBox"), also its object name in the views
  ControlKind kind;
  // In the window's client area; a number label's inside its panel.
  DesignedRect place;
  const char* text;  // what it shows at start; "" for nothing
  const char* hint;  // its tooltip; "" for none
  FontFace face;
  int font_height;  // the characters' height in designed pixels
  bool hidden;      // not shown at start
};

// The design table, one row per Control, in the enum's order.
const std::array<ControlDesign, kControlCount>& MainWindowDesign();
const ControlDesign& Design(Control control);

// The panel that holds a number label, and the spinner whose position it shows.
Control PanelOf(Control number_label);
Control NumberLabelOf(Control spinner);

// The designed tab order (controls that take no focus included; a view passes over those).
const std::vector<Control>& TabOrder();

// The main window: fixed size, a single border, a system menu and a minimise box.
inline constexpr char kMainWindowClass[] = "TfrmMain";
inline constexpr char kMainWindowCaption[] = "GPSタグ結合";
inline constexpr DesignedRect kMainWindowPlace = {247, 173, 515, 462};  // the client area
inline constexpr FontFace kMainWindowFace = FontFace::kTahoma;
inline constexpr int kMainWindowFontHeight = 13;
// The application title: the task bar's text and the caption of plain message boxes.
inline constexpr char kApplicationTitle[] = "viva";

// The face name a designed face is called by on a system that has it.
const char* DesignedFaceName(FontFace face);

// Where the index-th action beyond the design stands (0: the map report's button, 1: the next
// action's): in the free strip left of the run button, which no designed control shown uses.
// Throws std::out_of_range from 2 on: the strip holds two.
DesignedRect ExtraActionPlace(size_t index);

// The spinners' ranges; the positions never wrap.
struct SpinnerRange {
  int minimum;
  int maximum;
};
SpinnerRange RangeOf(Control spinner);

// The sign list's entries: index 0 the camera clock ran ahead, 1 behind.
inline constexpr std::array<const char*, 2> kSignEntries = {"＋", "－"};

// The file-open dialogs. The track log dialog offers every track format viva reads (the content
// decides the format), then each one alone; a filter's patterns are separated by blanks.
struct FileFilter {
  const char* name;      // "trlファイル"
  const char* patterns;  // "*.trl"
};
const std::vector<FileFilter>& TrackDialogFilters();
inline constexpr char kSaveDialogFileName[] = "このフォルダに保存する";
inline constexpr char kSaveDialogFilterName[] = "フォルダ";
inline constexpr char kSaveDialogPattern[] = ".フォルダ";  // matches no file: folders only

// The help: a page beside the program, shown by the program the system associates with it, whose
// window is found by its title.
inline constexpr char kHelpFileName[] = "Rodadovar.html";
inline constexpr char kHelpWindowTitle[] = "vivaのヘルプ";

// The version window.
inline constexpr char kVersionWindowCaption[] = "バージョン情報";
inline constexpr DesignedRect kVersionWindowClient = {0, 0, 341, 244};
inline constexpr DesignedRect kVersionPanelPlace = {6, 9, 329, 185};
// Inside the panel:
inline constexpr DesignedRect kVersionPicturePlace = {9, 9, 120, 136};
inline constexpr DesignedRect kVersionProductPlace = {153, 19, 0, 0};  // sized to its text
inline constexpr DesignedRect kVersionNumberPlace = {139, 54, 0, 0};   // sized to its text
inline constexpr DesignedRect kVersionAuthorPlace = {0, 159, 325, 20};
// In the window:
inline constexpr DesignedRect kVersionOkPlace = {128, 206, 86, 29};
inline constexpr char kVersionProductText[] = "viva";
inline constexpr char kVersionNumberText[] = "バージョン：１．０．２";
inline constexpr char kVersionAuthorText[] = "Copyright © 2026 the viva developers";
inline constexpr int kVersionWindowFontHeight = 15;   // ＭＳ Ｐゴシック
inline constexpr int kVersionProductFontHeight = 18;  // ＭＳ Ｐゴシック, bold
inline constexpr int kVersionNumberFontHeight = 17;   // ＭＳ Ｐゴシック
inline constexpr int kVersionAuthorFontHeight = 15;   // CenturyOldst

}  // namespace viva
