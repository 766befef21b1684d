// Which controls of each group follow the pane's width, and how: sliders and lists stretch, value
// texts stay at the right edge, Defaults stay centred, button pairs keep to their halves. Controls
// a group does not have are skipped when it is laid out.
#include "kit/identity.h"
#include "camera_panel/af_group.h"
#include "camera_panel/black_balance_group.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/color_adjust_group.h"
#include "camera_panel/cooling_groups.h"
#include "camera_panel/engine_wb_groups.h"
#include "camera_panel/exposure_engine_group.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_uvc_group.h"
#include "camera_panel/field_correction_groups.h"
#include "camera_panel/histogram_group.h"
#include "camera_panel/live_stack_group.h"
#include "camera_panel/misc_groups.h"
#include "camera_panel/network_groups.h"
#include "camera_panel/option_groups.h"
#include "camera_panel/power_frequency_group.h"
#include "camera_panel/preset_group.h"
#include "camera_panel/roi_group.h"
#include "camera_panel/uvc_wb_group.h"
#include "camera_panel/white_balance_groups.h"

namespace kcam {

void CCameraPane::GiveAnchors() {
  using Anchors = std::initializer_list<std::pair<int, int>>;
  auto give = [](CCameraBaseDlg* d, Anchors a) {
    if (d) d->AddAnchors(a);
  };
  constexpr int S = kAnchorStretch, R = kAnchorRight, C = kAnchorCentre, SH = kAnchorStretchHalf,
                RH = kAnchorRightHalf, RC = kAnchorRightNotPastCentre, RS = kAnchorRightSized;

  give(exposure_, {{kIdDefaults, C}, {kIdTargetText, R}, {kIdTimeButton, RS}, {kIdGainText, R},
                   {kIdTargetSlider, S}, {kIdTimeSlider, S}, {kIdGainSlider, S}});
  give(exposure_uvc_, {{kIdDefaults, C}, {kIdTimeButton, R}, {kIdGainText, R}, {kIdTimeSlider, S}, {kIdGainSlider, S}});
  give(exposure_fhs_, {{kIdDefaults, C}, {kIdTargetText, R}, {kIdTimeButton, R}, {kIdGainText, R},
                       {kIdTargetSlider, S}, {kIdTimeSlider, S}, {kIdGainSlider, S}});

  give(wb_temptint_, {{kIdTempText, R}, {kIdTintText, R}, {kIdTempSlider, S}, {kIdTintSlider, S},
                      {kIdWhiteBalance, SH}, {kIdWbDefaults, RH}, {kIdWbHint, S}});
  give(wb_rgb_, {{kIdRedText, R}, {kIdGreenText, R}, {kIdBlueText, R}, {kIdRedSlider, S}, {kIdGreenSlider, S},
                 {kIdBlueSlider, S}, {kIdWhiteBalance, SH}, {kIdGainDefaults, RH}});
  give(wb_uvc_, {{kIdTempText, R}, {kIdTempSlider, S}, {kIdWbDefaults, C}});
  give(wb_fbs_, {{kIdRedText, R}, {kIdBlueText, R}, {kIdRedSlider, S}, {kIdBlueSlider, S}, {kIdWhiteBalance, SH},
                 {kIdGainDefaults, RH}});
  give(wb_his_, {{kIdRedText, R}, {kIdBlueText, R}, {kIdGreenText, R}, {kIdRedSlider, S}, {kIdBlueSlider, S},
                 {kIdGreenSlider, S}, {kIdGainDefaults, RH}});
  give(wb_sam_, {{kIdRedText, R}, {kIdBlueText, R}, {kIdGreenText, R}, {kIdRedSlider, S}, {kIdBlueSlider, S},
                 {kIdGreenSlider, S}, {kIdWhiteBalance, SH}, {kIdGainDefaults, RH}});

  give(hsb_, {{kIdHueText, R}, {kIdSatText, R}, {kIdBrightText, R}, {kIdHueSlider, S}, {kIdSatSlider, S},
              {kIdBrightSlider, S}, {kIdHsbDefaults, C}, {kIdContrastText, R}, {kIdGammaText, R},
              {kIdContrastSlider, S}, {kIdGammaSlider, S}});
  give(abb_rgb_, {{kIdBlackBalance, SH}, {kIdBbDefaults, RH}, {kIdRedSlider, S}, {kIdGreenSlider, S},
                  {kIdBlueSlider, S}, {kIdRedText, R}, {kIdGreenText, R}, {kIdBlueText, R}});
  give(abb_mono_, {{kIdBlackBalance, SH}, {kIdBbDefaults, RH}, {kIdGreenSlider, S}, {kIdGreenText, R}});
  give(hz_, {{kIdHzText, S}});

  // The speed row's end texts have no ids of their own: only its help follows.
  give(speed_, {{kIdOptHelp, S}});
  give(precise_, {{kIdPreciseRateText, C}, {kIdPreciseBandwidthText, C}, {kIdOptSlider, S},
                  {kIdPreciseBandwidth, S}, {kIdPreciseRange, S}});
  give(bps_, {{kIdBpsMaxText, R}, {kIdBpsSlider, S}, {kIdBpsDefaults, C}, {kIdBpsText, R}});
  give(codec_, {{kIdCodecList, S}, {kIdCodecDefaults, C}});
  give(preset_, {{kIdPresetCombo, S}, {kIdPresetSave, SH}, {kIdPresetLoad, RH}, {kIdPresetOverwrite, SH},
                 {kIdPresetManage, RH}});
  for (CCameraBaseDlg* d : {static_cast<CCameraBaseDlg*>(black_level_), static_cast<CCameraBaseDlg*>(usm_),
                            static_cast<CCameraBaseDlg*>(nr_)})
    give(d, {{kIdOptValue, R}, {kIdOptMaxText, R}, {kIdOptSlider, S}});
  give(binning_, {{kIdBinMethod, S}, {kIdBinNumber, S}});

  // The frame count sits beside its label here, Capture at the row's end.
  give(dfc_, {{kIdDfcEnable, SH}, {kIdDfcCapture, R}, {kIdFieldState, S}, {kIdFieldHelp, S}, {kIdFieldImport, SH},
              {kIdFieldExport, RH}});
  give(ffc_, {{kIdFieldState, S}, {kIdFfcEnable, SH}, {kIdFieldHelp, S}, {kIdFfcCapture, R}, {kIdFieldImport, SH},
              {kIdFieldExport, RH}});
  // Width and height keep their places around the sign between them.
  give(roi_, {{kIdRoiApply, SH}, {kIdRoiDefaults, RH}});
  give(format_, {{kIdFormatProperties, SH}, {kIdFormatFormat, RH}});
  give(cool_, {{kIdFanSlider, S}, {kIdTecOn, S}, {kIdTecOff, S}, {kIdTecTarget, RC}, {kIdTecPower, RC},
               {kIdTecApply, R}, {kIdTecTargetLabel, S}, {kIdHeatHigh, R}});
  give(heat_, {{kIdHeatSlider, S}, {kIdHeatHigh, R}});

  // Groups that name their own anchors.
  // Channel and scale share a row here, as do the two levels with their labels.
  give(hist_, {{kIdHistGraph, S}, {kIdHistChannel, SH}, {kIdHistScale, RH}, {kIdHistMode, S}, {kIdHistLow, SH},
               {kIdHistHighLabel, RH}, {kIdHistHigh, R}});
  // The two run buttons share a row: the second moves by the half the first grows.
  give(af_, {{kIdAfMaxMm, R}, {kIdAfMinMm, R}, {kIdAfSlider, R}, {kIdAfPlus, R}, {kIdAfMinus, R}, {kIdAfMm, R},
             {kIdAfMaxSteps, R}, {kIdAfMinSteps, R}, {kIdAfSteps, R}, {kIdAfOnce, SH}, {kIdAfCalibrate, RH}});
  give(live_stack_, {{kIdStackEnable, SH}, {kIdStackAlign, SH}, {kIdStackNumber, R}, {kIdStackNumberLabel, RC},
                     {kIdStackAverage, RC}, {kIdStackDeepSky, RC}});
  if (kapp::IsAstronomyEdition) give(misc_, {{kIdMiscDefaults, C}, {kIdMiscLowNoise, S}});
  else give(misc_, {{kIdMiscDefaults, C}, {kIdMiscLowNoise, S}, {kIdMiscTone, S}});
  give(misc_fbs_, {{kIdSharpSlider, S}, {kIdDenoiseSlider, S}, {kIdMiscDefaults, C}, {kIdSharpText, R},
                   {kIdDenoiseText, R}});
}

}  // namespace kcam
