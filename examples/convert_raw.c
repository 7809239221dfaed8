/* Converts a headerless PCM file with libtarvelo:
 *   convert_raw LEVEL IN_ENC IN_CH IN_HZ OUT_ENC OUT_CH OUT_HZ in.raw out.raw
 * LEVEL 0 exact, 1 high, 2 very high; ENC 0 u8, 1 s16, 2 s24, 3 s32, 4 f32. */
#include <stdio.h>
#include <stdlib.h>
#include <tarvelo/tarvelo.h>

static const int kBytes[] = {1, 2, 3, 4, 4};

int main(int argc, char** argv) {
    if (argc != 10) return fprintf(stderr, "usage: convert_raw LEVEL ENC CH HZ ENC CH HZ IN OUT\n"), 2;
    tarvelo_format in = {(tarvelo_encoding)atoi(argv[2]), atoi(argv[3]), atoi(argv[4])};
    tarvelo_format out = {(tarvelo_encoding)atoi(argv[5]), atoi(argv[6]), atoi(argv[7])};
    tarvelo_error error;
    tarvelo_converter* c = tarvelo_create(&in, &out, (tarvelo_level)atoi(argv[1]), 0, &error);
    if (!c) return fprintf(stderr, "convert_raw: %s\n", tarvelo_error_message(error)), 1;
    FILE* source = fopen(argv[8], "rb");
    FILE* target = fopen(argv[9], "wb");
    if (!source || !target) return fprintf(stderr, "convert_raw: cannot open the files\n"), 1;
    size_t in_frame = (size_t)kBytes[in.encoding] * in.channels, out_frame = (size_t)kBytes[out.encoding] * out.channels;
    size_t capacity = tarvelo_max_output_frames(c, 4096), got, written;
    unsigned char* input = malloc(4096 * in_frame);
    unsigned char* output = malloc(capacity * out_frame);
    do {
        got = fread(input, in_frame, 4096, source);
        error = got ? tarvelo_process(c, input, got, output, capacity, &written)
                    : tarvelo_flush(c, output, capacity, &written);
        if (error) return fprintf(stderr, "convert_raw: %s\n", tarvelo_error_message(error)), 1;
        fwrite(output, out_frame, written, target);
    } while (got);
    tarvelo_destroy(c);
    free(input);
    free(output);
    fclose(source);
    return fclose(target) == 0 ? 0 : 1;
}
