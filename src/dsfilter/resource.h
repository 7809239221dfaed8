// Resource ids of the filter module: the property page's dialog, its two combo boxes and its
// title. Shared by resampler.rc (windres) and the page's code.
#pragma once

#define IDD_OUTPUT_FORMAT_PAGE 102
#define IDS_OUTPUT_FORMAT_TITLE 1
#define IDC_BITS_PER_SAMPLE 1001
#define IDC_SAMPLING_FREQUENCY 1002
