#include "tools/tarvelo-convert/frame_sink.h"

#include "tools/tarvelo-convert/raw_sink.h"
#include "tools/tarvelo-convert/sndfile_sink.h"
#include "tools/tarvelo-convert/wav_sink.h"

namespace {

std::unique_ptr<FrameSink> create_sound_file_sink(const SinkRequest& request, std::string& error) {
    const char* title = file_type_info(request.type).title;
    // Refused before any file is created.
    const std::string problem = SoundFileWriter::check(request.type, request.format);
    if (!problem.empty()) {
        error = "output " + request.name + ": " + problem;
        return nullptr;
    }
    std::unique_ptr<OutputFile> file;
    int descriptor = -1;
    if (request.path == "-") {
        // The library patches its headers where it wrote them: an appending output would get
        // them at its end.
        if (request.appends) {
            error = std::string("a ") + title + " file cannot be appended to standard output: name the file";
            return nullptr;
        }
        if (request.output_descriptor < 0) {
            error = std::string("cannot write ") + title + " to this standard output";
            return nullptr;
        }
        descriptor = request.output_descriptor;
    } else {
        std::string reason;
        file = OutputFile::begin(request.path, request.no_clobber, reason);
        if (!file) {
            error = "cannot create output " + request.name + ": " + reason;
            return nullptr;
        }
    }
    std::string reason;
    std::unique_ptr<SoundFileWriter> writer =
        SoundFileWriter::create(file ? file->write_path() : request.path, descriptor, request.type, request.format, reason);
    if (!writer) {
        error = "cannot create output " + request.name + ": " + reason;
        return nullptr;
    }
    if (request.compression && !writer->set_compression(*request.compression)) {
        error = "output " + request.name + ": " + writer->error();
        return nullptr;
    }
    return std::make_unique<SndfileSink>(std::move(writer), std::move(file), request.format.Format.nBlockAlign);
}

}  // namespace

std::unique_ptr<FrameSink> create_frame_sink(const SinkRequest& request, std::string& error) {
    if (uses_sound_library(request.type)) return create_sound_file_sink(request, error);
    auto output = request.path == "-" ? std::make_unique<ByteOutput>(request.standard_output)
                                      : std::make_unique<ByteOutput>(request.path, request.no_clobber);
    if (!output->opened()) {
        error = "cannot create output " + request.name + ": " + output->open_error();
        return nullptr;
    }
    if (request.type == FileType::raw) return std::make_unique<RawSink>(std::move(output));
    auto sink = std::make_unique<WavSink>(std::move(output), request);
    if (!sink->begin()) {
        error = "output " + request.name + ": " + sink->error();
        return nullptr;
    }
    return sink;
}
