#pragma once
// The named layout metrics of every screen (points), the symbol configurations of bar
// and cell buttons, and a rounded regular-polygon path. Device-dependent metrics read
// the large-screen and small-device flags and the key window's safe area on every
// call. Main thread only.
#include "ui/platform/PLMUIBezierPath.h"
#include "ui/platform/PLMUIGeometry.h"
#include "ui/platform/PLMUIImage.h"

class PLMWireframePanel {
 public:
  static double marginTop() { return 25; }
  static double marginBottom() { return 25; }
  static double marginLeft() { return 18; }
  static double marginRight() { return 18; }
  static double marginTopMini() { return 8; }
  static double marginBottomMini() { return 8; }
  static double marginLeftMini() { return 15; }
  static double marginRightMini() { return 15; }
  static double sliderBarMarginLeft() { return 18; }
  static double contentInsetBottom() { return 49; }
  static double contentViewInsetTop() { return 210; }
  static double safeDistanceX() { return 10; }
  static double safeDistanceY() { return 8; }
  static double safeDistanceXMini() { return 5; }
  static double safeDistanceYMini() { return 3; }
  static double miniDistance() { return 2; }
  static double paragraphDistance() { return 5; }
  static double wideDistance() { return 68; }
  static double cellVerticalInset() { return 14; }
  static double cellVerticalInset2() { return 10; }
  static double verticalSeparatorVerticalMargin() { return 16; }
  static double serverSectionHeaderVerticalSeparatorRightMargin() { return 84; }
  static double textMaskWidth() { return 40; }
  static PLMEdgeInsets cellShadowInset() { return {-7, 6, 7, -6}; }
  static PLMEdgeInsets textViewTextInsets() { return {18, 13, 8, 13}; }
  static PLMEdgeInsets menuViewCollectionViewSectionInsets() { return {20, 18, 10, 18}; }
  static PLMEdgeInsets systemSymbolPickerViewSectionInsets() { return {20, 18, 20, 18}; }
  static PLMEdgeInsets colorPickerViewSectionInsets() { return {20, 18, 38, 18}; }
  static PLMEdgeInsets galleryViewCollectionViewSectionInsets() { return {20, 18, 20, 18}; }
  static double cellSeparatorHeight() { return 1; }
  static double sectionSeparatorHeight() { return 1; }
  static double blurCornerRadius() { return 36; }
  static double smallRoundedRadius() { return 11; }
  static double largeRoundedRadius() { return 11; }
  static double midRoundedRadius() { return 8; }
  static double galleryImageRoundedRadius() { return 9; }
  static double taskImageRoundedRadius() { return static_cast<double>(13.33f); }
  static double iOS26RoundedCornerRadius() { return 26; }
  static double switchToolbarCornerRadius() { return 28; }
  static double typeLabelCornerRadius() { return 5; }
  static double typeLabelCornerRadius2() { return 8; }
  static double typeLabelHeight() { return 12; }
  static double typeLabelPadding() { return 4; }
  static double typeLabelPadding2() { return 6; }
  static double dragDismissVelocityX() { return 230; }
  static double dragDismissDistancePercentX() { return static_cast<double>(0.168f); }
  static double cellHeightSettings() { return 44; }
  static double iOS26CellHeightSettings() { return 52; }
  static double cellHeightNormal() { return 64; }
  static double cellHeightLevel0() { return 44; }
  static double cellHeightLevel1() { return 68; }
  static double cellHeightLevel3() { return 82; }
  static double cellHeightLevel4() { return 108; }
  static double serverContentListViewCellHeight() { return 52; }
  static double serverContentListViewPolicyCellHeight() { return 52; }
  static double filterContentListViewCellHeight() { return 52; }
  static double serverDetailViewCellHeight() { return 108; }
  static double rewriteDetailViewCellHeight() { return 108; }
  static double maxTitleBarTitleLength() { return 180; }
  static double titleBarButtonWidth() { return 44; }
  static double titleBarRoundedButtonWidth() { return 42; }
  static double textButtonWidth() { return 72; }
  static double smallTextButtonHeight() { return 28; }
  static double smallTextButtonInsetX() { return 12; }
  static double circleButtonWidth() { return 80; }
  static double circleButtonContentWidth() { return 56; }
  static double circleButtonWidthOffset() { return 0; }
  static double fixedCircleButtonCenterBottomConstant() { return static_cast<double>(54.33f); }
  static double originalBarHeight() { return 49; }
  static double switchBarHeight() { return 56; }
  static double modernBarHeight() { return 56; }
  static double searchBarContainerHeight() { return 56; }
  static double sliderViewHeight() { return 56; }
  static double sliderContainerViewHeight() { return 52; }
  static double switchToolbarWidth() { return 188; }
  static double switchToolbarWidth2() { return 128; }
  static double switchToolbarHorizontalMargin() { return 13; }
  static double bottomShadowHeight() { return 20; }
  static double toolBarShadowImageExtendedWidth() { return 232; }
  static double toolBarShadowImageExtendedHeight() { return 232; }
  static double markIconWidth() { return 16; }
  static double defaultIconWidth() { return 18; }
  static double iconWidth() { return 28; }
  static double largeIconWidth() { return 36; }
  static double largestIconWidth() { return 40; }
  static double appIconWidth() { return 44; }
  static double taskIconWidth() { return 48; }
  static double symbolItemWidth() { return 68; }
  static double versionMarkWidth() { return 60; }
  static double colorPickerViewItemWidth() { return 38; }
  static PLMSize galleryImageSize() { return {36, 36}; }
  static double loadingIndicatorViewWidth() { return 100; }
  static double scanWidth() { return 240; }
  static double trafficListViewHeaderViewHeight() { return 105; }
  static double speedListViewHeaderViewHeight() { return trafficListViewHeaderViewHeight(); }
  static double DNSTableViewHeaderViewHeight() { return trafficListViewHeaderViewHeight(); }
  static double interfaceListViewHeaderViewHeight() { return trafficListViewHeaderViewHeight(); }
  static double policyStatusListViewHeaderViewHeight() { return trafficListViewHeaderViewHeight(); }
  static double customizedPolicyListViewHeaderViewHeight() { return trafficListViewHeaderViewHeight(); }
  static double requestListViewHeaderViewHeight() { return trafficListViewHeaderViewHeight(); }
  static double filterListViewHeaderViewHeight() { return 74; }
  static double rewriteListViewHeaderViewHeight() { return 74; }
  static double simpleHeaderViewDefaultSectionHeaderHeight() { return 36; }
  static double simpleHeaderViewTopSectionHeaderHeight() { return 56; }
  static double serverContentGroupSectionHeaderHeight() { return 68; }
  static double serverContentPolicyGroupSectionHeaderHeight() { return 68; }
  static double filterContentGroupSectionHeaderHeight() { return 68; }
  static double rewriteContentGroupSectionHeaderHeight() { return 68; }
  static double persistentStoreViewSectionHeaderHeight() { return 68; }
  static double policyAdjustmentViewHeaderHeight() { return 68; }
  static double serverContentSectionHeaderHeightAdjustment() { return 0; }
  static double policyStatusContentSectionHeaderHeightAdjustment() { return 0; }
  static double requestContentSectionHeaderHeightAdjustment() { return 8; }
  static double DNSContentSectionHeaderHeightAdjustment() { return 8; }
  static double galleryHeaderHeight() { return 96; }
  static double dataPanelCollectionViewHeight() { return 116; }
  static double dataPanelHeight() { return 86; }
  static double dataPanelTinyHeight() { return 60; }
  static double dataPanelSingleLineHeight() { return 23; }
  static double dataPanelCollectionViewMaxWidth() { return 618; }
  static PLMSize dataPanelItemSize() { return {110, 68}; }
  static double menuShadowRadius() { return 20; }
  static double galleryItemSpacing() { return 12; }
  static PLMSize windowSizeOnMac() { return {880, 800}; }
  static double splitPrimaryViewWidthOnMac() { return 375; }

  static PLMUIImageSymbolConfiguration navicationBarButtonImageConfiguration() {
    return {19, PLMUIImageSymbolConfiguration::Weight::Semibold};
  }
  static PLMUIImageSymbolConfiguration searchBarButtonImageConfiguration() {
    return {19, PLMUIImageSymbolConfiguration::Weight::Semibold};
  }
  static PLMUIImageSymbolConfiguration toolBarButtonImageConfiguration() {
    return {19, PLMUIImageSymbolConfiguration::Weight::Regular};
  }
  static PLMUIImageSymbolConfiguration tableViewCellImageConfiguration() {
    return {18, PLMUIImageSymbolConfiguration::Weight::Medium};
  }

  // Device and window dependent.
  static double safeAreaInsetTop();
  static double safeAreaInsetBottom();
  static double keyboardAdjustmentBottom();
  static double topBlurAdjustmentHeight();
  static double titleBarHeight();
  static double searchTitleBarHeight() { return titleBarHeight(); }
  static double toolBarHeight();
  static double toolBarWidth();
  static double menuItemSpacing();
  static double alertViewWidth();
  static double topBarShadowImageWidth();
  static PLMEdgeInsets textViewContentInsets() { return {titleBarHeight(), 0, marginBottom(), 0}; }
  static double circleButtonCenterRightConstant() { return marginRight() + 0.5 * circleButtonContentWidth(); }
  static double circleButtonCenterBottomConstant();
  static void updateCircleButtonCenterBottomConstant(double value);
  static double compactPanelWidth();
  static void setCompactPanelWidth(double width);
  static PLMSize menuItemSize();
  static PLMSize dataPanelItemHalfSize();
  static PLMSize dataPanelItemSingleLineSize();
  static PLMSize dataPanelItemMultiLineSize();
  static PLMSize dataPanelItemMultiHalfSize();
  static PLMSize galleryItemSizeForCollectionViewWidth(double width);

  static PLMUIBezierPath bezierPathWithSquare(PLMRect square, unsigned numberOfSides, double cornerRadius,
                                              bool preferCache);
  static PLMUIBezierPath bezierPathWithSquare(PLMRect square, unsigned numberOfSides, double cornerRadius) {
    return bezierPathWithSquare(square, numberOfSides, cornerRadius, true);
  }
};
