/* libtarvelo: the Tarvelo conversion engine as a C library. One converter turns interleaved
 * little-endian PCM of one format into another (sample rate, encoding and channel count in one
 * pass) at one of three levels; it keeps its history between calls, so a stream may be handed
 * over in buffers of any size and gives the same bytes.
 *
 *   tarvelo_converter* c = tarvelo_create(&in, &out, TARVELO_HIGH, 0, &error);
 *   tarvelo_process(c, input, frames, output, capacity, &written);   (as often as needed)
 *   tarvelo_flush(c, output, capacity, &written);                    (the stream's tail)
 *   tarvelo_destroy(c);
 *
 * A converter is used by one thread at a time; different converters are independent. At high
 * and very high, processing allocates no memory once the converter is created; the exact
 * level's buffers take their size in the first call of TARVELO_CHUNK_FRAMES frames or more
 * (and again after a flush or a reset, which build its state anew). Every function returning
 * tarvelo_error checks its arguments and leaves the converter as it was when it refuses them. */
#ifndef TARVELO_TARVELO_H
#define TARVELO_TARVELO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(TARVELO_STATIC)
#  ifdef TARVELO_BUILDING_LIBRARY
#    define TARVELO_API __declspec(dllexport)
#  else
#    define TARVELO_API __declspec(dllimport)
#  endif
#elif defined(TARVELO_BUILDING_LIBRARY) && defined(__GNUC__)
#  define TARVELO_API __attribute__((visibility("default")))
#else
#  define TARVELO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library in use (not of the header): "0.3.0", and 10000 x major + 100 x
 * minor + patch. */
#define TARVELO_API_VERSION 1
TARVELO_API const char* tarvelo_version(void);
TARVELO_API unsigned tarvelo_version_number(void);

/* Sample encodings: 8-bit unsigned (zero level 128); 16-, 24- (packed in 3 bytes) and 32-bit
 * signed integers; 32-bit float, nominally -1.0 to 1.0. */
typedef enum tarvelo_encoding {
    TARVELO_U8 = 0,
    TARVELO_S16 = 1,
    TARVELO_S24 = 2,
    TARVELO_S32 = 3,
    TARVELO_F32 = 4
} tarvelo_encoding;

/* exact: the DirectShow filter's default conversion, byte for byte. high (135 dB) and
 * very_high (150 dB): linear phase with the filter's delay compensated; what the stream's
 * last input frames give comes out of tarvelo_flush. */
typedef enum tarvelo_level {
    TARVELO_EXACT = 0,
    TARVELO_HIGH = 1,
    TARVELO_VERY_HIGH = 2
} tarvelo_level;

/* What each level takes, in and out:
 *   exact           rates 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000,
 *                   176400 or 192000 Hz; 1 to 8 channels.
 *   high, very_high every rate from 1000 to 768000 Hz (44100 -> 47999 as well as 44100 ->
 *                   48000); 1 to 32 channels, where a count above 8 stays as it is (the
 *                   mixing rules change counts of 1 to 8 only).
 * Channels keep the default speaker layout of their count (none named beyond 8). */
typedef struct tarvelo_format {
    tarvelo_encoding encoding;
    int channels;
    int rate;
} tarvelo_format;

/* Flags of tarvelo_create. High and very high round 8- and 16-bit outputs with triangular
 * dither unless TARVELO_NO_DITHER is given; the exact level never dithers. */
#define TARVELO_NO_DITHER 0x1u

/* Every failure has a code and one sentence (tarvelo_error_message). */
typedef enum tarvelo_error {
    TARVELO_OK = 0,
    TARVELO_ERROR_NULL_ARGUMENT = 1,        /* a required pointer is null */
    TARVELO_ERROR_UNSUPPORTED_ENCODING = 2, /* not one of tarvelo_encoding */
    TARVELO_ERROR_UNSUPPORTED_CHANNELS = 3, /* outside what the level takes, or a count above 8 changed */
    TARVELO_ERROR_UNSUPPORTED_RATE = 4,     /* exact: not one of the twelve rates; high: outside 1000-768000 */
    TARVELO_ERROR_UNSUPPORTED_LEVEL = 5,    /* not one of tarvelo_level */
    TARVELO_ERROR_UNKNOWN_FLAGS = 6,        /* a flag this version does not know */
    TARVELO_ERROR_OUTPUT_TOO_SMALL = 7,     /* capacity below tarvelo_max_output_frames */
    TARVELO_ERROR_TOO_MANY_FRAMES = 8,      /* one call's input above TARVELO_MAX_CALL_FRAMES */
    TARVELO_ERROR_OUT_OF_MEMORY = 9,
    TARVELO_ERROR_INTERNAL = 10             /* the engine failed; the converter is unusable */
} tarvelo_error;

/* The sentence for a code ("unsupported sample rate"); "unknown error" for any other value.
 * The text is static: never freed. */
TARVELO_API const char* tarvelo_error_message(tarvelo_error error);

/* The most frames the engine converts at a time: a call of more is converted in pieces of this
 * size (at high and very high shorter where one piece's output would pass 3 MB: large
 * up-conversions of many channels), with the same bytes. */
#define TARVELO_CHUNK_FRAMES 4096u

/* Most input frames one tarvelo_process call takes: 2^24 (about 6 minutes at 44.1 kHz). */
#define TARVELO_MAX_CALL_FRAMES 16777216u

typedef struct tarvelo_converter tarvelo_converter;

/* A converter from `input` to `output` at `level`. Returns null on failure and stores the
 * reason in *error when error is not null (TARVELO_OK on success). */
TARVELO_API tarvelo_converter* tarvelo_create(const tarvelo_format* input, const tarvelo_format* output,
                                              tarvelo_level level, unsigned flags, tarvelo_error* error);
/* Frees the converter; null is ignored. */
TARVELO_API void tarvelo_destroy(tarvelo_converter* converter);

/* The most output frames one tarvelo_process call of `input_frames` frames writes (and never
 * less than tarvelo_flush writes): the capacity to give it. 0 for a null converter. */
TARVELO_API size_t tarvelo_max_output_frames(const tarvelo_converter* converter, size_t input_frames);

/* Converts `input_frames` frames at `input` and writes the output frames now due to `output`,
 * which holds `output_capacity` frames; *output_frames receives their count. input may be
 * null only when input_frames is 0. A capacity below tarvelo_max_output_frames(input_frames)
 * is refused before anything is consumed. */
TARVELO_API tarvelo_error tarvelo_process(tarvelo_converter* converter, const void* input, size_t input_frames,
                                          void* output, size_t output_capacity, size_t* output_frames);

/* Ends the stream: writes the frames the converter still holds (tarvelo_delay of them, none
 * at the exact level) and starts a new stream from silence. The capacity must be at least
 * tarvelo_max_output_frames(converter, 0). TARVELO_ERROR_OUT_OF_MEMORY when the new stream's
 * state cannot be built (the converter is then unusable). */
TARVELO_API tarvelo_error tarvelo_flush(tarvelo_converter* converter, void* output, size_t output_capacity,
                                        size_t* output_frames);

/* Discards the history, as after a seek: the next frame starts a stream from silence. The
 * formats, the level and the clip count stay. */
TARVELO_API tarvelo_error tarvelo_reset(tarvelo_converter* converter);

/* Output frames the converter holds back at this point of the stream, which tarvelo_flush
 * would write now: the filter's delay at high and very high, 0 at exact. */
TARVELO_API size_t tarvelo_delay(const tarvelo_converter* converter);

/* Samples an integer output could not hold and were saturated, counted at every level since
 * the converter was created (at exact, a sample limited by two of its stages counts twice). */
TARVELO_API uint64_t tarvelo_clipped_samples(const tarvelo_converter* converter);

#ifdef __cplusplus
}
#endif

#endif
