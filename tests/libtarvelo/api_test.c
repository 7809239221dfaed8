/* libtarvelo's API as a C program uses it: every encoding at every level, any split of a
 * stream gives the same bytes, flush writes exactly the delay, reset starts from silence,
 * every refused argument has its code, and (with glibc) steady processing allocates nothing.
 *   tarvelo_api_test                        runs the checks; status 0 when all pass
 *   tarvelo_api_test --signal ENC CH HZ FRAMES FILE   writes the test signal as raw PCM */
#include <tarvelo/tarvelo.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_failures = 0;
#define CHECK(condition, ...)                                   \
    do {                                                        \
        if (!(condition)) {                                     \
            ++g_failures;                                       \
            fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                       \
            fputc('\n', stderr);                                \
        }                                                       \
    } while (0)

static const int kBytes[] = {1, 2, 3, 4, 4};
static const char* const kEncodingNames[] = {"u8", "s16", "s24", "s32", "f32"};

/* With glibc every allocation of the process, the C++ runtime's included, reaches malloc:
 * counting it proves the library allocates nothing while it streams. (Under the sanitizers
 * their own allocator must see every block, so the count is left to the plain build.) */
#if defined(__GLIBC__) && !defined(TARVELO_SANITIZED)
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
static unsigned long g_allocations = 0;
void* malloc(size_t size) { ++g_allocations; return __libc_malloc(size); }
void* calloc(size_t count, size_t size) { ++g_allocations; return __libc_calloc(count, size); }
void* realloc(void* p, size_t size) { ++g_allocations; return __libc_realloc(p, size); }
void* memalign(size_t alignment, size_t size) { ++g_allocations; return __libc_memalign(alignment, size); }
int posix_memalign(void** p, size_t alignment, size_t size) {
    ++g_allocations;
    *p = __libc_memalign(alignment, size);
    return *p ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t size) { ++g_allocations; return __libc_memalign(alignment, size); }
#define COUNTS_ALLOCATIONS 1
#endif

/* A sweep with a tone and a little deterministic noise, near full scale so the integer
 * outputs round and the high levels' overshoot clips now and then. */
static double signal_value(size_t frame, int channel, int rate) {
    const double t = (double)frame / rate;
    const double sweep = sin(2 * 3.14159265358979 * (100.0 + 4000.0 * t) * t * (1 + channel));
    const unsigned noise = (unsigned)(frame * 2654435761u + (unsigned)channel * 40503u);
    return 0.6 * sweep + 0.35 * sin(2 * 3.14159265358979 * 997.0 * t) + 0.05 * ((noise >> 16) / 32768.0 - 1.0);
}

static void put_sample(unsigned char* p, tarvelo_encoding encoding, double v) {
    long x;
    float f;
    switch (encoding) {
    case TARVELO_U8: x = lround(v * 127.0) + 128; p[0] = (unsigned char)x; break;
    case TARVELO_S16: x = lround(v * 32767.0); p[0] = (unsigned char)x; p[1] = (unsigned char)(x >> 8); break;
    case TARVELO_S24:
        x = lround(v * 8388607.0);
        p[0] = (unsigned char)x; p[1] = (unsigned char)(x >> 8); p[2] = (unsigned char)(x >> 16);
        break;
    case TARVELO_S32: {
        long long y = llround(v * 2147483647.0);
        p[0] = (unsigned char)y; p[1] = (unsigned char)(y >> 8); p[2] = (unsigned char)(y >> 16); p[3] = (unsigned char)(y >> 24);
        break;
    }
    case TARVELO_F32: f = (float)v; memcpy(p, &f, 4); break;
    }
}

static unsigned char* make_signal(tarvelo_format format, size_t frames) {
    const size_t frame_bytes = (size_t)kBytes[format.encoding] * format.channels;
    unsigned char* data = malloc(frames * frame_bytes + 1);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < format.channels; ++c)
            put_sample(data + f * frame_bytes + (size_t)c * kBytes[format.encoding], format.encoding,
                       signal_value(f, c, format.rate));
    return data;
}

typedef struct {
    unsigned char* data;
    size_t frames;
} Converted;

/* The whole stream through one converter in calls of the given sizes (cycled), then flush. */
static Converted convert_in_calls(tarvelo_converter* c, tarvelo_format out, const unsigned char* input, size_t frames,
                                  size_t in_frame_bytes, const size_t* calls, size_t call_count) {
    const size_t out_frame_bytes = (size_t)kBytes[out.encoding] * out.channels;
    const size_t total_capacity = tarvelo_max_output_frames(c, frames) + tarvelo_max_output_frames(c, 0) + frames;
    Converted result = {malloc(total_capacity * out_frame_bytes * 2 + 64), 0};
    size_t done = 0, k = 0;
    while (done < frames) {
        size_t n = calls[k++ % call_count];
        if (n > frames - done) n = frames - done;
        size_t written = 0;
        const size_t capacity = tarvelo_max_output_frames(c, n);
        const tarvelo_error e = tarvelo_process(c, input + done * in_frame_bytes, n,
                                                result.data + result.frames * out_frame_bytes, capacity, &written);
        CHECK(e == TARVELO_OK, "process: %s", tarvelo_error_message(e));
        CHECK(written <= capacity, "%zu frames written into %zu", written, capacity);
        result.frames += written;
        done += n;
    }
    const size_t delay = tarvelo_delay(c);
    size_t tail = 0;
    const tarvelo_error e = tarvelo_flush(c, result.data + result.frames * out_frame_bytes, tarvelo_max_output_frames(c, 0), &tail);
    CHECK(e == TARVELO_OK, "flush: %s", tarvelo_error_message(e));
    CHECK(tail == delay, "flush wrote %zu frames, the delay said %zu", tail, delay);
    CHECK(tarvelo_delay(c) == 0, "a flushed converter still holds %zu frames", tarvelo_delay(c));
    result.frames += tail;
    return result;
}

typedef struct {
    tarvelo_format in, out;
    int lowest_level; /* the levels from this one on take the pair */
} FormatPair;

/* Each encoding as input and as output, with up-mix, down-mix, equal and unequal rates; then
 * what only high and very high take: a ratio that does not reduce, a hi-res input, 10
 * channels kept, and an up-conversion of 10 channels whose output fills the library's scratch
 * in pieces shorter than TARVELO_CHUNK_FRAMES. */
static const FormatPair kPairs[] = {
    {{TARVELO_S16, 2, 44100}, {TARVELO_F32, 6, 48000}, TARVELO_EXACT},
    {{TARVELO_F32, 6, 48000}, {TARVELO_S16, 2, 44100}, TARVELO_EXACT},
    {{TARVELO_S24, 1, 96000}, {TARVELO_U8, 1, 22050}, TARVELO_EXACT},
    {{TARVELO_U8, 2, 8000}, {TARVELO_S32, 2, 11025}, TARVELO_EXACT},
    {{TARVELO_S32, 4, 32000}, {TARVELO_S24, 4, 32000}, TARVELO_EXACT},
    {{TARVELO_F32, 2, 88200}, {TARVELO_S24, 8, 192000}, TARVELO_EXACT},
    {{TARVELO_S16, 2, 44100}, {TARVELO_S16, 2, 47999}, TARVELO_HIGH},
    {{TARVELO_S24, 2, 352800}, {TARVELO_S16, 2, 48000}, TARVELO_HIGH},
    {{TARVELO_S16, 10, 48000}, {TARVELO_S24, 10, 44100}, TARVELO_HIGH},
    {{TARVELO_S16, 10, 11025}, {TARVELO_F32, 10, 352800}, TARVELO_HIGH},
};
#define PAIR_COUNT (sizeof(kPairs) / sizeof(kPairs[0]))

static void check_split_invariance(void) {
    static const size_t whole[] = {TARVELO_MAX_CALL_FRAMES};
    static const size_t ragged[] = {1, 7, 4095, 4097, 333, 2, 10000, 64};
    const size_t frames = 12000;
    for (int level = TARVELO_EXACT; level <= TARVELO_VERY_HIGH; ++level) {
        for (size_t p = 0; p < PAIR_COUNT; ++p) {
            const FormatPair pair = kPairs[p];
            if (level < pair.lowest_level) continue;
            const size_t in_frame_bytes = (size_t)kBytes[pair.in.encoding] * pair.in.channels;
            const size_t out_frame_bytes = (size_t)kBytes[pair.out.encoding] * pair.out.channels;
            unsigned char* input = make_signal(pair.in, frames);
            tarvelo_error e;
            tarvelo_converter* c = tarvelo_create(&pair.in, &pair.out, (tarvelo_level)level, 0, &e);
            CHECK(c != NULL && e == TARVELO_OK, "create level %d pair %zu: %s", level, p, tarvelo_error_message(e));
            if (c == NULL) continue;
            Converted one = convert_in_calls(c, pair.out, input, frames, in_frame_bytes, whole, 1);
            /* The flush started a new stream: the same converter gives the same bytes again. */
            Converted split = convert_in_calls(c, pair.out, input, frames, in_frame_bytes, ragged, 8);
            CHECK(one.frames == split.frames && memcmp(one.data, split.data, one.frames * out_frame_bytes) == 0,
                  "level %d %s:%d:%d -> %s:%d:%d: %zu frames in one call, %zu split, or other bytes", level,
                  kEncodingNames[pair.in.encoding], pair.in.channels, pair.in.rate, kEncodingNames[pair.out.encoding],
                  pair.out.channels, pair.out.rate, one.frames, split.frames);
            if (level != TARVELO_EXACT) {
                const unsigned long long due =
                    (2ull * frames * (unsigned)pair.out.rate + (unsigned)pair.in.rate) / (2ull * (unsigned)pair.in.rate);
                CHECK(one.frames == due, "level %d pair %zu: %zu frames, %llu due", level, p, one.frames, due);
            }
            /* A reset in mid-stream discards the history: what follows is a fresh stream. */
            size_t written = 0;
            unsigned char* scratch = malloc(tarvelo_max_output_frames(c, 500) * out_frame_bytes);
            tarvelo_process(c, input + 3000 * in_frame_bytes, 500, scratch, tarvelo_max_output_frames(c, 500), &written);
            CHECK(tarvelo_reset(c) == TARVELO_OK, "reset");
            CHECK(tarvelo_delay(c) == 0, "a reset converter holds %zu frames", tarvelo_delay(c));
            Converted after_reset = convert_in_calls(c, pair.out, input, frames, in_frame_bytes, ragged + 2, 3);
            CHECK(after_reset.frames == one.frames && memcmp(after_reset.data, one.data, one.frames * out_frame_bytes) == 0,
                  "level %d pair %zu: the stream after a reset differs from a fresh one", level, p);
            free(scratch);
            free(one.data);
            free(split.data);
            free(after_reset.data);
            free(input);
            tarvelo_destroy(c);
        }
    }
}

static void check_refusals(void) {
    static const struct {
        tarvelo_format in, out;
        int level;
        unsigned flags;
        tarvelo_error expected;
    } cases[] = {
        {{(tarvelo_encoding)5, 2, 44100}, {TARVELO_S16, 2, 48000}, 0, 0, TARVELO_ERROR_UNSUPPORTED_ENCODING},
        {{TARVELO_S16, 2, 44100}, {(tarvelo_encoding)-1, 2, 48000}, 1, 0, TARVELO_ERROR_UNSUPPORTED_ENCODING},
        {{TARVELO_S16, 0, 44100}, {TARVELO_S16, 2, 48000}, 0, 0, TARVELO_ERROR_UNSUPPORTED_CHANNELS},
        {{TARVELO_S16, 2, 44100}, {TARVELO_S16, 9, 48000}, 2, 0, TARVELO_ERROR_UNSUPPORTED_CHANNELS},
        {{TARVELO_S16, 2, 12345}, {TARVELO_S16, 2, 48000}, 0, 0, TARVELO_ERROR_UNSUPPORTED_RATE},
        {{TARVELO_S16, 2, 44100}, {TARVELO_S16, 2, 0}, 1, 0, TARVELO_ERROR_UNSUPPORTED_RATE},
        {{TARVELO_S16, 2, 44100}, {TARVELO_S16, 2, 48000}, 3, 0, TARVELO_ERROR_UNSUPPORTED_LEVEL},
        {{TARVELO_S16, 2, 44100}, {TARVELO_S16, 2, 48000}, -1, 0, TARVELO_ERROR_UNSUPPORTED_LEVEL},
        {{TARVELO_S16, 2, 44100}, {TARVELO_S16, 2, 48000}, 1, 0x80u, TARVELO_ERROR_UNKNOWN_FLAGS},
        /* The exact level takes its twelve rates and 8 channels, whatever the others take. */
        {{TARVELO_S16, 2, 44100}, {TARVELO_S16, 2, 47999}, 0, 0, TARVELO_ERROR_UNSUPPORTED_RATE},
        {{TARVELO_S24, 2, 352800}, {TARVELO_S16, 2, 48000}, 0, 0, TARVELO_ERROR_UNSUPPORTED_RATE},
        {{TARVELO_S16, 10, 48000}, {TARVELO_S24, 10, 44100}, 0, 0, TARVELO_ERROR_UNSUPPORTED_CHANNELS},
        /* High's own limits: 1000 to 768000 Hz, 32 channels, a count above 8 unchanged. */
        {{TARVELO_S16, 2, 999}, {TARVELO_S16, 2, 48000}, 1, 0, TARVELO_ERROR_UNSUPPORTED_RATE},
        {{TARVELO_S16, 2, 48000}, {TARVELO_S16, 2, 768001}, 2, 0, TARVELO_ERROR_UNSUPPORTED_RATE},
        {{TARVELO_S16, 33, 48000}, {TARVELO_S16, 33, 48000}, 1, 0, TARVELO_ERROR_UNSUPPORTED_CHANNELS},
        {{TARVELO_S16, 10, 48000}, {TARVELO_S16, 2, 48000}, 1, 0, TARVELO_ERROR_UNSUPPORTED_CHANNELS},
        {{TARVELO_S16, 2, 48000}, {TARVELO_S16, 10, 48000}, 2, 0, TARVELO_ERROR_UNSUPPORTED_CHANNELS},
        /* 65538 would be 2 in a record's 16 bits: refused before one is built. */
        {{TARVELO_S16, 65538, 48000}, {TARVELO_S16, 65538, 48000}, 1, 0, TARVELO_ERROR_UNSUPPORTED_CHANNELS},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        tarvelo_error e = TARVELO_OK;
        tarvelo_converter* c = tarvelo_create(&cases[i].in, &cases[i].out, (tarvelo_level)cases[i].level, cases[i].flags, &e);
        CHECK(c == NULL && e == cases[i].expected, "case %zu: %d (%s), expected %d", i, (int)e, tarvelo_error_message(e),
              (int)cases[i].expected);
        tarvelo_destroy(c);
    }
    const tarvelo_format in = {TARVELO_S16, 2, 44100}, out = {TARVELO_S16, 2, 48000};
    tarvelo_error e = TARVELO_OK;
    CHECK(tarvelo_create(NULL, &out, TARVELO_HIGH, 0, &e) == NULL && e == TARVELO_ERROR_NULL_ARGUMENT, "null input");
    CHECK(tarvelo_create(&in, NULL, TARVELO_HIGH, 0, NULL) == NULL, "null output, no error pointer");

    tarvelo_converter* c = tarvelo_create(&in, &out, TARVELO_HIGH, TARVELO_NO_DITHER, &e);
    CHECK(c != NULL, "create: %s", tarvelo_error_message(e));
    if (c == NULL) return;
    short input[2 * 100] = {0};
    short output[2 * 4096];
    size_t written = 99;
    const size_t need = tarvelo_max_output_frames(c, 100);
    CHECK(tarvelo_process(c, input, 100, output, need - 1, &written) == TARVELO_ERROR_OUTPUT_TOO_SMALL && written == 0,
          "a capacity one frame short");
    CHECK(tarvelo_delay(c) == 0, "a refused call consumed input");
    CHECK(tarvelo_process(c, NULL, 100, output, need, &written) == TARVELO_ERROR_NULL_ARGUMENT, "null input buffer");
    CHECK(tarvelo_process(c, NULL, 0, output, need, &written) == TARVELO_OK && written == 0, "no frames, no buffer");
    CHECK(tarvelo_process(c, input, 100, NULL, need, &written) == TARVELO_ERROR_NULL_ARGUMENT, "null output buffer");
    CHECK(tarvelo_process(c, input, 100, output, need, NULL) == TARVELO_ERROR_NULL_ARGUMENT, "null count");
    CHECK(tarvelo_process(NULL, input, 100, output, need, &written) == TARVELO_ERROR_NULL_ARGUMENT, "null converter");
    CHECK(tarvelo_process(c, input, (size_t)TARVELO_MAX_CALL_FRAMES + 1, output, (size_t)-1, &written) ==
              TARVELO_ERROR_TOO_MANY_FRAMES, "too many frames");
    CHECK(tarvelo_flush(c, output, tarvelo_max_output_frames(c, 0) - 1, &written) == TARVELO_ERROR_OUTPUT_TOO_SMALL,
          "a flush capacity one frame short");
    CHECK(tarvelo_flush(NULL, output, 4096, &written) == TARVELO_ERROR_NULL_ARGUMENT, "flush of null");
    CHECK(tarvelo_reset(NULL) == TARVELO_ERROR_NULL_ARGUMENT, "reset of null");
    CHECK(tarvelo_max_output_frames(NULL, 100) == 0 && tarvelo_delay(NULL) == 0 && tarvelo_clipped_samples(NULL) == 0,
          "queries of null");
    tarvelo_destroy(c);
    tarvelo_destroy(NULL);

    /* One sentence per code, none the same as another, and one for an unknown value. */
    for (int a = TARVELO_OK; a <= TARVELO_ERROR_INTERNAL; ++a) {
        const char* text = tarvelo_error_message((tarvelo_error)a);
        CHECK(text != NULL && strlen(text) > 5 && strcmp(text, "unknown error") != 0, "message of %d", a);
        for (int b = TARVELO_OK; b < a; ++b)
            CHECK(strcmp(text, tarvelo_error_message((tarvelo_error)b)) != 0, "codes %d and %d share a message", a, b);
    }
    CHECK(strcmp(tarvelo_error_message((tarvelo_error)99), "unknown error") == 0, "unknown code");
}

static void check_clipping_and_version(void) {
    /* Float input beyond full scale: both levels count what the 16-bit output saturates. */
    const tarvelo_format in = {TARVELO_F32, 1, 48000}, out = {TARVELO_S16, 1, 48000};
    float loud[1000];
    for (int i = 0; i < 1000; ++i) loud[i] = (i % 2 ? 1.5f : -1.5f);
    short output[4096];
    size_t written = 0;
    for (int level = TARVELO_EXACT; level <= TARVELO_HIGH; ++level) {
        tarvelo_converter* c = tarvelo_create(&in, &out, (tarvelo_level)level, 0, NULL);
        CHECK(c != NULL, "create");
        if (c == NULL) continue;
        tarvelo_process(c, loud, 1000, output, 4096, &written);
        CHECK(written == 1000 || level != TARVELO_EXACT, "%zu frames", written);
        /* The exact level's float rule scales by 32767 and saturates there. */
        CHECK(output[0] <= -32767 && output[1] == 32767, "level %d: %d %d not saturated", level, output[0], output[1]);
        CHECK(tarvelo_clipped_samples(c) >= 900,
              "level %d counted %llu", level, (unsigned long long)tarvelo_clipped_samples(c));
        tarvelo_destroy(c);
    }
    char expected[32];
    const unsigned number = tarvelo_version_number();
    snprintf(expected, sizeof expected, "%u.%u.%u", number / 10000, number / 100 % 100, number % 100);
    CHECK(strcmp(tarvelo_version(), expected) == 0 && strcmp(tarvelo_version(), TARVELO_EXPECTED_VERSION) == 0,
          "version %s, number %u, project %s", tarvelo_version(), number, TARVELO_EXPECTED_VERSION);
}

static void check_no_allocation_while_streaming(void) {
#ifdef COUNTS_ALLOCATIONS
    for (int level = TARVELO_EXACT; level <= TARVELO_VERY_HIGH; ++level) {
        for (size_t p = 0; p < PAIR_COUNT; ++p) {
            const FormatPair pair = kPairs[p];
            const size_t frames = 20000;
            if (level < pair.lowest_level) continue;
            unsigned char* input = make_signal(pair.in, frames);
            tarvelo_converter* c = tarvelo_create(&pair.in, &pair.out, (tarvelo_level)level, 0, NULL);
            const size_t capacity = tarvelo_max_output_frames(c, 9000);
            unsigned char* output = malloc(capacity * (size_t)kBytes[pair.out.encoding] * pair.out.channels);
            size_t written = 0, done = 0;
            /* The exact level's buffers take their size in the first full-sized call. */
            if (level == TARVELO_EXACT) {
                tarvelo_process(c, input, TARVELO_CHUNK_FRAMES, output, capacity, &written);
                done = TARVELO_CHUNK_FRAMES;
            }
            const unsigned long before = g_allocations;
            for (size_t n = 1; done + n <= frames; done += n, n = n * 3 + 1)
                tarvelo_process(c, input + done * kBytes[pair.in.encoding] * pair.in.channels, n, output, capacity, &written);
            tarvelo_process(c, input, 9000, output, capacity, &written);
            CHECK(g_allocations == before, "level %d pair %zu: %lu allocations while streaming", level, p,
                  g_allocations - before);
            if (level != TARVELO_EXACT) {
                /* The tail and a new stream too. */
                tarvelo_flush(c, output, capacity, &written);
                tarvelo_reset(c);
                tarvelo_process(c, input, 9000, output, capacity, &written);
                CHECK(g_allocations == before, "level %d pair %zu: %lu allocations in flush, reset and after", level, p,
                      g_allocations - before);
            }
            tarvelo_destroy(c);
            free(output);
            free(input);
        }
    }
    CHECK(g_allocations > 0, "the allocation counter saw nothing: it is not in the path");
#endif
}

int main(int argc, char** argv) {
    if (argc == 7 && strcmp(argv[1], "--signal") == 0) {
        const tarvelo_format format = {(tarvelo_encoding)atoi(argv[2]), atoi(argv[3]), atoi(argv[4])};
        const size_t frames = (size_t)atol(argv[5]);
        unsigned char* data = make_signal(format, frames);
        FILE* file = fopen(argv[6], "wb");
        const size_t bytes = frames * (size_t)kBytes[format.encoding] * format.channels;
        const int ok = file != NULL && fwrite(data, 1, bytes, file) == bytes && fclose(file) == 0;
        free(data);
        return ok ? 0 : 1;
    }
    check_refusals();
    check_split_invariance();
    check_clipping_and_version();
    check_no_allocation_while_streaming();
    if (g_failures != 0) {
        fprintf(stderr, "%d checks failed\n", g_failures);
        return 1;
    }
    printf("libtarvelo API: all checks passed\n");
    return 0;
}
