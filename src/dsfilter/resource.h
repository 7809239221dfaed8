// Resource ids of the filter module: the property pages' dialogs, their controls and their
// titles. Shared by resampler.rc (windres), the pages' code and the hosts that preset a page
// (the settings program ticks "Use for new filters").
#pragma once

#define IDD_OUTPUT_FORMAT_PAGE 102
#define IDS_OUTPUT_FORMAT_TITLE 1
#define IDC_BITS_PER_SAMPLE 1001
#define IDC_SAMPLING_FREQUENCY 1002
// The new controls start at 1010: earlier hosts and tests treat 1003 as no control of the page.
#define IDC_CHANNEL_COUNT 1010
#define IDC_BITS_FROM_INPUT 1011
#define IDC_RATE_FROM_INPUT 1012
#define IDC_CHANNELS_FROM_INPUT 1013
#define IDC_INTEGER_32_BITS 1014
#define IDC_USE_FOR_NEW_FILTERS 1015
#define IDC_OUTPUT_FORMAT_STATUS 1016

#define IDD_QUALITY_PAGE 103
#define IDS_QUALITY_TITLE 2
#define IDC_QUALITY_EXACT 1101
#define IDC_QUALITY_HIGH 1102
#define IDC_QUALITY_VERY_HIGH 1103
#define IDC_QUALITY_DITHER 1104
#define IDC_QUALITY_STATUS 1105
#define IDC_QUALITY_REGULATION 1106
