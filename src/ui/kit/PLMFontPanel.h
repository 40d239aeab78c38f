#pragma once
// The named fonts of every screen: the system font, the monospaced-digit system font
// and the monospaced font at fixed sizes and weights. A new font on every call.
#include "ui/platform/PLMUIFont.h"

class PLMFontPanel {
 public:
  static PLMUIFontPtr largeTitleBarTitleFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr titleBarButtonFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr titleBarDefaultButtonFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr textButtonFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Bold); }
  static PLMUIFontPtr headlineFont() { return PLMUIFont::systemFont(23, PLMUIFontWeight::Bold); }
  static PLMUIFontPtr headlineDescriptionFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr miniHeadlineFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr miniHeadlineDescriptionFont() { return PLMUIFont::systemFont(13, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr textFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr strongTextFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr detailTextFont() { return PLMUIFont::systemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr largeDetailTextFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr cellTitleTextFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr semiboldCellTitleTextFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr panelCellTextFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr serverCellTextFont() { return PLMUIFont::systemFont(13, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr serverCellDetailTextFont() { return PLMUIFont::systemFont(14, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr interfaceCellTextFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr trafficCellTextFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr trafficCellDetailTextFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr speedCellMiniDetailTextFont() { return PLMUIFont::systemFont(11, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr serverDetailParamLabelFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr policyReplaceFromLabelFont() { return PLMUIFont::systemFont(17, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr policyReplaceToLabelFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr HTTPHeaderFieldFont() { return PLMUIFont::systemFont(15, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr requestURLSmallMethodFont() { return PLMUIFont::systemFont(14, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr typeTextFont() { return PLMUIFont::systemFont(9, PLMUIFontWeight::Bold); }
  static PLMUIFontPtr inlineTypeTextFont() { return PLMUIFont::systemFont(8, PLMUIFontWeight::Bold); }
  static PLMUIFontPtr markFont() { return PLMUIFont::systemFont(13, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr indexFont() { return PLMUIFont::systemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr mediumMarkFont() { return PLMUIFont::systemFont(13, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr smallMarkFont() { return PLMUIFont::systemFont(11, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr timeLabelFont() { return PLMUIFont::systemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr miniTitleFont() { return PLMUIFont::systemFont(11, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr monoDigitDetailTextFont() {
    return PLMUIFont::monospacedDigitSystemFont(13, PLMUIFontWeight::Regular);
  }
  static PLMUIFontPtr galleryItemFont() { return PLMUIFont::monospacedDigitSystemFont(13, PLMUIFontWeight::Semibold); }
  static PLMUIFontPtr monoDigitCellTitleTextFont() {
    return PLMUIFont::monospacedDigitSystemFont(15, PLMUIFontWeight::Medium);
  }
  static PLMUIFontPtr configurationSectionTitleFont() {
    return PLMUIFont::monospacedSystemFont(17, PLMUIFontWeight::Bold);
  }
  static PLMUIFontPtr monoMediumTextFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr monoDetailTextFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr commentFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr descriptionFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr cronTextFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Medium); }
  static PLMUIFontPtr DNSCellTextFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr HTTPHeaderValueFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr HTTPRecordFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr requestURLFont() { return PLMUIFont::monospacedSystemFont(13, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr requestURLMiniFont() { return PLMUIFont::monospacedSystemFont(11, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr logContentFont() { return PLMUIFont::monospacedSystemFont(11, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr logContentLargeFont() { return PLMUIFont::monospacedSystemFont(12, PLMUIFontWeight::Regular); }
  static PLMUIFontPtr speedCellTextFont() { return trafficCellTextFont(); }
  static PLMUIFontPtr speedCellDetailTextFont() { return trafficCellDetailTextFont(); }
  // monoMediumTextFont with the italic and bold traits, same size.
  static PLMUIFontPtr monoItalicBoldTextFont() { return monoMediumTextFont()->withTraits(true, true); }
  // The letter spacing of dense labels.
  static double tightenFactor() { return -0.5; }
};
