// Resource ids of the filter module: the property pages' dialogs, their controls and their
// titles. Shared by resampler.rc (windres) and the page's code.
#pragma once

#define IDD_OUTPUT_FORMAT_PAGE 102
#define IDS_OUTPUT_FORMAT_TITLE 1
#define IDC_BITS_PER_SAMPLE 1001
#define IDC_SAMPLING_FREQUENCY 1002

#define IDD_QUALITY_PAGE 103
#define IDS_QUALITY_TITLE 2
#define IDC_QUALITY_EXACT 1101
#define IDC_QUALITY_HIGH 1102
#define IDC_QUALITY_VERY_HIGH 1103
#define IDC_QUALITY_DITHER 1104
