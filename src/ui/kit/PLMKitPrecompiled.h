#pragma once
// What nearly every screen and the shell include: the view layer and the kit's panels,
// compiled once per library or test program above the kit instead of once per batch.
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMPrecompiled.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
