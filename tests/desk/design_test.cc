// The main window's design: one row per control in the enum's order, the places and hints as
// designed, the tab order, the free strip for further actions, and the scaling to a screen.
#include "desk/main_window_design.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace viva {
namespace {

// Edges that merely touch don't count as an overlap, since each comparison is strict: a rectangle
// at left 0 with width 10 and one at left 10 fail on 10 < 10.
bool Intersect(const DesignedRect& a, const DesignedRect& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

TEST(MainWindowDesign, OneRowPerControlInsideTheWindowWithUniqueNames) {
  std::set<std::string> names;
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlDesign& row = MainWindowDesign()[i];
    SCOPED_TRACE(row.name);
    // Ties the table's order to the enum's values, so a control inserted into the enum needs its
    // row at the same index.
    EXPECT_EQ(static_cast<size_t>(row.control), i);
    // Compares addresses, not contents: Design has to hand out the table's own row and not a copy
    // of it.
    EXPECT_EQ(&Design(row.control), &row);
    EXPECT_TRUE(names.insert(row.name).second) << "a name given twice";
    if (row.kind == ControlKind::kNumberLabel) continue;  // placed inside its panel
    EXPECT_GE(row.place.left, 0);
    EXPECT_GE(row.place.top, 0);
    EXPECT_LE(row.place.left + row.place.width, kMainWindowPlace.width);
    EXPECT_LE(row.place.top + row.place.height, kMainWindowPlace.height);
  }
}

TEST(MainWindowDesign, PlacesTextsAndHintsAsDesigned) {
  struct Row {
    Control control;
    DesignedRect place;
    const char* text;
  };
  const Row rows[] = {
      {Control::FLBox, {19, 21, 226, 222}, ""},
      {Control::tvFold, {255, 22, 240, 222}, ""},
      {Control::cbTZone, {155, 279, 83, 29}, "+13:00"},
      {Control::Label3, {1, 0, 33, 18}, "0"},
      {Control::cbGUp, {11, 334, 263, 19}, "既存のＧＰＳ情報に上書更新する"},
      {Control::btProc, {197, 415, 73, 37}, "実行"},
      {Control::btExit, {432, 418, 51, 30}, "EXIT"},
  };
  for (const Row& row : rows) {
    const ControlDesign& design = Design(row.control);
    SCOPED_TRACE(design.name);
    EXPECT_EQ(design.place.left, row.place.left);
    EXPECT_EQ(design.place.top, row.place.top);
    EXPECT_EQ(design.place.width, row.place.width);
    EXPECT_EQ(design.place.height, row.place.height);
    // Compares the characters; EXPECT_EQ on two const char pointers would compare their addresses.
    EXPECT_STREQ(design.text, row.text);
  }
  // Hints on five controls only.
  std::set<std::string> with_hint;
  for (const ControlDesign& row : MainWindowDesign()) {
    // Reads the first character, so a row without a hint must hold an empty string and not a null
    // pointer.
    if (*row.hint) with_hint.insert(row.name);
  }
  // Comparing whole sets catches a hint too many as well as one lost, whatever the order of the
  // rows.
  EXPECT_EQ(with_hint, (std::set<std::string>{"Label8", "Label12", "btSlTrl", "btTrgF", "btHelp"}));
  EXPECT_STREQ(Design(Control::btTrgF).hint,
               "結合元画像ファイルと同じ\r\nフォルダを指定すると元画像\r\nに上書き保存されます");
  // Hidden at start: the progress bar, the working list and the actions beyond the design.
  std::set<std::string> hidden;
  for (const ControlDesign& row : MainWindowDesign()) {
    if (row.hidden) hidden.insert(row.name);
  }
  EXPECT_EQ(hidden, (std::set<std::string>{"pbGP", "SelFl", "btReport"}));
}

TEST(MainWindowDesign, TabOrderAsDesigned) {
  std::vector<std::string> names;
  for (const Control control : TabOrder()) names.push_back(Design(control).name);
  EXPECT_EQ(names, (std::vector<std::string>{"btProc", "btSlTrl", "tvFold", "SelFl", "FLBox",
                                             "cbTZone", "udHur", "udMin", "udSec", "cbPsMs",
                                             "Panel1", "Panel2", "Panel3", "btTrgF", "cbFTS",
                                             "cbGUp", "btExit", "btVer", "pbGP", "btHelp"}));
}

TEST(MainWindowDesign, FurtherActionsStandWhereNoShownControlDoes) {
  for (size_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    const DesignedRect place = ExtraActionPlace(index);
    for (const ControlDesign& row : MainWindowDesign()) {
      // Hidden rows are left out because btReport is one of them and shares its left edge with the
      // first of these places. Number labels are placed relative to their panel, so their
      // coordinates can't be compared with the window's.
      if (row.hidden || row.kind == ControlKind::kNumberLabel) continue;
      EXPECT_FALSE(Intersect(place, row.place)) << row.name;
    }
    if (index > 0) {
      EXPECT_FALSE(Intersect(place, ExtraActionPlace(index - 1)));
    }
  }
  EXPECT_EQ(ExtraActionPlace(0).left, Design(Control::btReport).place.left);
  // The strip has two places, indices 0 and 1; the first index past them throws instead of
  // returning a rectangle.
  EXPECT_THROW(ExtraActionPlace(2), std::out_of_range);
}

TEST(MainWindowDesign, SpinnersAndTheirNumbers) {
  // The numbering runs against the order of hour, minute and second: the hour has Label4 in
  // Panel3, the second has Label2 in Panel1. Swapping any of these pairs would show a number
  // beside the wrong spinner.
  EXPECT_EQ(NumberLabelOf(Control::udHur), Control::Label4);
  EXPECT_EQ(NumberLabelOf(Control::udMin), Control::Label3);
  EXPECT_EQ(NumberLabelOf(Control::udSec), Control::Label2);
  EXPECT_EQ(PanelOf(Control::Label4), Control::Panel3);
  EXPECT_EQ(PanelOf(Control::Label3), Control::Panel2);
  EXPECT_EQ(PanelOf(Control::Label2), Control::Panel1);
  EXPECT_EQ(RangeOf(Control::udHur).maximum, 24);
  EXPECT_EQ(RangeOf(Control::udMin).maximum, 59);
  EXPECT_EQ(RangeOf(Control::udSec).maximum, 59);
}

TEST(MainWindowDesign, DesignedPixelsScaleToTheScreen) {
  struct Row {
    int designed;
    double dpi;
    int screen;
  };
  // The design counts in pixels at 120 dpi, so the result is designed * dpi / 120 rounded to the
  // nearest pixel: 462 at 96 gives 369.6 and so 370, 13 at 96 gives 10.4 and so 10. A half goes
  // up: 515 at 180 gives 772.5 and so 773.
  const Row rows[] = {{515, 120, 515}, {515, 96, 412}, {462, 96, 370}, {515, 144, 618},
                      {515, 180, 773}, {515, 240, 1030}, {13, 96, 10}, {17, 96, 14},
                      {0, 144, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.designed) + " at " + std::to_string(row.dpi));
    EXPECT_EQ(DesignedToScreen(row.designed, row.dpi), row.screen);
  }
}

}  // namespace
}  // namespace viva
