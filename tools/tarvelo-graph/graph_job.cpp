#include "tools/tarvelo-graph/graph_job.h"

#include "convert/wave_format.h"
#include "tarvelo/isonrelsetting.h"
#include "tools/options/sample_options.h"
#include "tools/tarvelo-graph/hresult_text.h"
#include "tools/tarvelo-graph/wav_file_sink.h"
#include "tools/tarvelo-graph/wav_push_source.h"
#include "wav/wav_reader.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

// Wine's and Windows' WAVE Parser, which no header declares.
const CLSID kWaveParserClass = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};

constexpr const wchar_t* kFilterModuleName = L"TarveloResampler.ax";
// A graph that delivers nothing new for this long is given up.
constexpr DWORD kStallTimeoutMs = 30000;
// REFERENCE_TIME counts in 100 ns units, so an offset of 250 ms becomes 2,500,000.
constexpr REFERENCE_TIME kUnitsPerMillisecond = 10000;

// Not derived from std::exception, so run_graph_job needs a catch clause of its own for it.
class GraphError {
public:
    explicit GraphError(std::string message) : m_message(std::move(message)) {}
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// Only failure codes throw. S_FALSE and other qualified successes pass, so a caller that must tell
// them from S_OK has to compare the result itself.
void check(HRESULT hr, const std::string& what) {
    if (FAILED(hr)) throw GraphError(what + ": " + hresult_text(hr));
}

// An owned interface pointer, released at scope end.
template <class T>
class Ref {
public:
    Ref() = default;
    // A copy would release the same reference twice, so copying is ruled out.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (m_ptr != nullptr) m_ptr->Release();
        m_ptr = nullptr;
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    // For out-parameters: the old pointer is released first, because the callee overwrites the
    // slot without looking at it.
    T** put() {
        reset();
        return &m_ptr;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    // Takes over a reference the caller already owns. There is no AddRef here, so adopting a
    // borrowed pointer would release it once too often.
    void adopt(T* raw) {
        reset();
        m_ptr = raw;
    }

private:
    T* m_ptr = nullptr;
};

// Reads the text in the ANSI code page. The length of -1 makes the count include the terminator:
// "a.wav" gives 6, and the final resize drops it to 5 characters.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}

// For messages only: a character outside ASCII turns into '?', so the result must not be used to
// open a file.
std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result += c < 128 ? static_cast<char>(c) : '?';
    return result;
}

// Gives, for example, "2 ch, 16-bit integer, 44100 Hz"; used both in error messages and in the
// verbose report.
std::string describe(const WAVEFORMATEXTENSIBLE& record) {
    std::ostringstream text;
    text << record.Format.nChannels << " ch, " << record.Format.wBitsPerSample << "-bit "
         << (is_float_format(record) ? "float" : "integer") << ", " << record.Format.nSamplesPerSec << " Hz";
    return text.str();
}

// The input's format, checked against what the filter converts, before any graph is built.
WAVEFORMATEXTENSIBLE read_input_format(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw GraphError("cannot open " + path);
    WavReader reader(file);
    if (reader.read_header() != WavError::None) throw GraphError(path + ": " + reader.error_message());
    return reader.format();
}

// The input against what the filter's level takes; the exact level's limits are said as they
// always were, the high levels' with the exact level's beside them.
void check_input_at_level(const std::string& path, const WAVEFORMATEXTENSIBLE& format, tarvelo::Quality level) {
    const bool rate_ok = format.Format.nSamplesPerSec <= 0x7FFFFFFFu &&
                         is_supported_rate(static_cast<int32_t>(format.Format.nSamplesPerSec), level);
    if (is_supported_channel_count(format.Format.nChannels, level) && is_supported_bits(format.Format.wBitsPerSample) &&
        rate_ok)
        return;
    if (level == tarvelo::Quality::exact)
        throw GraphError(path + ": unsupported input format " + describe(format) + " (supported: 1 to 8 channels; " +
                         "8, 16, 24, 32 bits; " + supported_list(kSupportedRates) + " Hz; --quality high and " +
                         "very-high take any rate from " + std::to_string(kLowestAnyRate) + " to " +
                         std::to_string(kHighestAnyRate) + " Hz)");
    throw GraphError(path + ": unsupported input format " + describe(format) + " (supported at --quality " +
                     level_row(level).name + ": 1 to " + std::to_string(kMaxQualityChannels) +
                     " channels; 8, 16, 24, 32 bits; " + std::to_string(kLowestAnyRate) + " to " +
                     std::to_string(kHighestAnyRate) + " Hz)");
}

// Returns the first pin of that direction, connected or not, with a reference the caller must
// release; null when there is none or the pins cannot be enumerated.
IPin* first_pin(IBaseFilter* filter, PIN_DIRECTION direction) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    // Next hands out each pin with a reference. A match keeps it for the caller and ends the loop;
    // every other pin is released before the next step.
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION pin_direction;
        if (SUCCEEDED(pin->QueryDirection(&pin_direction)) && pin_direction == direction) {
            found = pin;
        } else {
            pin->Release();
        }
    }
    pins->Release();
    return found;
}

HRESULT connect_filters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    Ref<IPin> out;
    Ref<IPin> in;
    out.adopt(first_pin(from, PINDIR_OUTPUT));
    in.adopt(first_pin(to, PINDIR_INPUT));
    if (out.get() == nullptr || in.get() == nullptr) return VFW_E_CANNOT_CONNECT;
    // ConnectDirect adds no filters in between, so the two pins must agree on a format themselves.
    // The null type leaves the choice to them.
    return graph->ConnectDirect(out.get(), in.get(), nullptr);
}

// The Resampler: from the module named on the command line, else the module beside this
// program, else the registered filter. The module stays loaded for the process's lifetime.
HRESULT create_resampler(const std::string& module, IBaseFilter** filter, std::string* origin) {
    // An empty path after this point means "not decided yet": the module beside the program fills
    // it if it exists, and if it is still empty the registered filter is used.
    std::wstring path = widen(module);
    if (path.empty()) {
        wchar_t program[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
        // A length of MAX_PATH means the name was cut off, so the search beside the program is
        // skipped.
        if (length > 0 && length < MAX_PATH) {
            std::wstring beside(program, length);
            // Keeps everything up to and including the last separator: C:\tools\tarvelo-graph.exe
            // leads to C:\tools\TarveloResampler.ax.
            beside = beside.substr(0, beside.find_last_of(L"\\/") + 1) + kFilterModuleName;
            if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) path = beside;
        }
    }
    if (path.empty()) {
        *origin = "the registered filter";
        return CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
    }
    *origin = narrow(path);
    // A full path, so no search order can substitute another module.
    wchar_t full[MAX_PATH] = {};
    if (GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr) == 0) return HRESULT_FROM_WIN32(GetLastError());
    // With a full path, this flag makes the loader look for the module's own dependencies in the
    // module's directory instead of the program's.
    HMODULE handle = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    // Asking the module for its class factory does by hand what CoCreateInstance does through the
    // registry, so this filter need not be registered.
    auto get_class_object = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(handle, "DllGetClassObject")));
    if (get_class_object == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    Ref<IClassFactory> factory;
    HRESULT hr = get_class_object(CLSID_TarveloResampler, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// Pairs CoInitializeEx with CoUninitialize for the scope it lives in.
class ComApartment {
public:
    ComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        // S_FALSE, for a thread already initialized, also counts as success and needs its own
        // CoUninitialize; a failed call must not be balanced.
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

class Run {
public:
    Run(const GraphOptions& options, std::ostream& err) : m_options(options), m_err(err) {}

    void execute() {
        const WAVEFORMATEXTENSIBLE input = read_input_format(m_options.input);
        check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.put_void()),
              "cannot create the filter graph manager");
        add_source();
        std::string origin;
        const HRESULT created = create_resampler(m_options.filter_module, m_resampler.put(), &origin);
        check(created, "cannot create the Tarvelo Audio Resampler from " + origin);
        check(m_graph->AddFilter(m_resampler.get(), L"Tarvelo Audio Resampler"), "cannot add the Resampler");
        // The level decides which rates the pins take: it is set before they connect.
        apply_settings();
        check_formats_at_level(input);
        std::string error;
        WavFileSink* sink = WavFileSink::create(m_options.output, &error);
        if (sink == nullptr) throw GraphError(error);
        m_sink.adopt(sink);
        check(m_graph->AddFilter(m_sink.get(), L"WAV writer"), "cannot add the WAV writer");
        check(connect_filters(m_graph.get(), m_source_output.get(), m_resampler.get()),
              "the Resampler does not accept the input " + describe(input));
        check(connect_filters(m_graph.get(), m_resampler.get(), m_sink.get()), "cannot connect the WAV writer");
        set_output_format();
        if (m_options.verbose) {
            m_err << "input:  " << m_options.input << " (" << describe(input) << ")\n"
                  << "filter: " << origin << "\n"
                  << "source: " << (m_push_source != nullptr ? "own source, first sample at " +
                                                                   std::to_string(*m_options.time_offset_ms) + " ms"
                                                             : std::string("File Source (Async) + WAVE Parser"))
                  << "\noutput: " << m_options.output << " (" << describe(sink->format()) << ")"
                  << (m_options.pts_regulation ? ", PTS regulation on" : "") << "\n";
            if (m_options.pts_regulation && m_push_source == nullptr) {
                m_err << "note: the WAVE Parser stamps the first sample at 0, which leaves PTS regulation off "
                         "for the run; --time-offset gives it a time line\n";
            }
        }
        run_to_end(input);
    }

private:
    void apply_settings() {
        if (!m_options.pts_regulation && !m_options.quality && !m_options.no_dither) return;
        Ref<ISonrelSetting> setting;
        check(m_resampler->QueryInterface(IID_ISonrelSetting, setting.put_void()), "the filter has no settings");
        if (m_options.pts_regulation)
            check(setting->SetSetting(SONREL_SETTING_PTS_REGULATION, TRUE), "cannot switch PTS regulation on");
        if (m_options.quality)
            check(setting->SetSetting(SONREL_SETTING_QUALITY, *m_options.quality), "cannot set the quality level");
        if (m_options.no_dither) check(setting->SetSetting(SONREL_SETTING_DITHER, FALSE), "cannot switch dither off");
    }

    // Without --quality the level is the user's stored one, known only from the filter.
    void check_formats_at_level(const WAVEFORMATEXTENSIBLE& input) {
        Ref<ISonrelSetting> setting;
        check(m_resampler->QueryInterface(IID_ISonrelSetting, setting.put_void()), "the filter has no settings");
        BOOL value = SONREL_QUALITY_EXACT;
        check(setting->GetSetting(SONREL_SETTING_QUALITY, &value), "cannot read the quality level");
        const tarvelo::Quality level = static_cast<tarvelo::Quality>(value);
        if (!is_known_quality(level)) throw GraphError("the filter reports an unknown quality level");
        check_input_at_level(m_options.input, input, level);
        if (m_options.rate) {
            const std::string error = check_rate_at_level(*m_options.rate, level);
            if (!error.empty()) throw GraphError(error);
        }
        if (m_options.channels) {
            const std::string error = check_channels_at_level(*m_options.channels, level);
            if (!error.empty()) throw GraphError(error);
        }
    }

    // Both branches leave m_source_output holding the filter whose output pin feeds the Resampler,
    // so execute connects either kind of source in the same way.
    void add_source() {
        if (m_options.time_offset_ms) {
            std::string error;
            WavPushSource* source =
                WavPushSource::open(m_options.input, *m_options.time_offset_ms * kUnitsPerMillisecond, &error);
            if (source == nullptr) throw GraphError(error);
            // A second, non-owning view of the object for run_to_end, which polls its delivery
            // result; m_source_output holds the reference.
            m_push_source = source;
            m_source_output.adopt(source);
            check(m_graph->AddFilter(source, L"WAV source"), "cannot add the source");
            return;
        }
        // Local on purpose: once added, the graph keeps its own reference to the reader, and
        // nothing later needs to reach it.
        Ref<IBaseFilter> reader;
        check(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.put_void()),
              "cannot create File Source (Async)");
        check(m_graph->AddFilter(reader.get(), L"File Source"), "cannot add File Source (Async)");
        Ref<IFileSourceFilter> file;
        check(reader->QueryInterface(IID_IFileSourceFilter, file.put_void()), "File Source (Async) cannot load files");
        wchar_t full[MAX_PATH] = {};
        if (GetFullPathNameW(widen(m_options.input).c_str(), MAX_PATH, full, nullptr) == 0) {
            throw GraphError("cannot resolve the path " + m_options.input);
        }
        // The file has to be loaded before the parser is connected, because the reader's output
        // pin has nothing to offer without one.
        check(file->Load(full, nullptr), "File Source (Async) cannot open " + m_options.input);
        check(CoCreateInstance(kWaveParserClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               m_source_output.put_void()),
              "cannot create the WAVE Parser");
        check(m_graph->AddFilter(m_source_output.get(), L"WAVE Parser"), "cannot add the WAVE Parser");
        check(connect_filters(m_graph.get(), reader.get(), m_source_output.get()),
              "the WAVE Parser cannot read " + m_options.input);
    }

    void set_output_format() {
        // With nothing requested, the format the pins agreed on stays as it is.
        if (!m_options.rate && !m_options.channels && !m_options.encoding) return;
        Ref<IPin> output;
        output.adopt(first_pin(m_resampler.get(), PINDIR_OUTPUT));
        Ref<IAMStreamConfig> config;
        if (output.get() == nullptr) throw GraphError("the Resampler has no output pin");
        check(output->QueryInterface(IID_IAMStreamConfig, config.put_void()), "the output pin has no IAMStreamConfig");
        AM_MEDIA_TYPE* current = nullptr;
        check(config->GetFormat(&current), "cannot read the output format");
        // to_extensible yields a value of its own, so the media type from GetFormat can be freed
        // before the result is tested, and neither outcome leaks it.
        const std::optional<WAVEFORMATEXTENSIBLE> now = to_extensible(current->pbFormat, current->cbFormat);
        DeleteMediaType(current);
        if (!now) throw GraphError("the output pin reports no wave format");
        // Options that are absent take the pin's present value: if it reports 2 channels, 16 bits
        // and 44100 Hz and only a rate of 48000 is given, the request is 2 channels, 16 bits,
        // 48000 Hz.
        const int32_t channels = m_options.channels.value_or(now->Format.nChannels);
        const int32_t rate = m_options.rate.value_or(static_cast<int32_t>(now->Format.nSamplesPerSec));
        int32_t bits = now->Format.wBitsPerSample;
        bool is_float = is_float_format(*now);
        // Bit depth and number type are replaced together, so 32-bit integer and 32-bit float are
        // never mixed up.
        if (m_options.encoding) {
            bits = encoding_info(*m_options.encoding).bits;
            is_float = encoding_info(*m_options.encoding).is_float;
        }
        // The speaker mask comes from the channel count alone, even if the count did not change; a
        // different mask on the current format is not carried over.
        const WAVEFORMATEXTENSIBLE wanted =
            make_extensible_format(is_float, channels, bits, rate, default_channel_mask(channels));
        CMediaType type(&MEDIATYPE_Audio);
        type.SetSubtype(is_float_format(wanted) ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
        type.SetFormatType(&FORMAT_WaveFormatEx);
        type.SetSampleSize(wanted.Format.nBlockAlign);
        // SetFormat takes a non-const pointer, hence the writable copy. It duplicates the bytes
        // into the media type and returns null when it cannot allocate them.
        WAVEFORMATEXTENSIBLE copy = wanted;
        if (!type.SetFormat(reinterpret_cast<BYTE*>(&copy), sizeof(copy))) throw GraphError("out of memory");
        check(config->SetFormat(&type), "the output format " + describe(wanted) + " was refused");
    }

    void run_to_end(const WAVEFORMATEXTENSIBLE& input) {
        Ref<IMediaFilter> media_filter;
        check(m_graph->QueryInterface(IID_IMediaFilter, media_filter.put_void()), "the graph has no IMediaFilter");
        // No reference clock: the graph runs as fast as it can.
        check(media_filter->SetSyncSource(nullptr), "cannot run the graph without a clock");
        Ref<IMediaControl> control;
        Ref<IMediaEvent> events;
        check(m_graph->QueryInterface(IID_IMediaControl, control.put_void()), "the graph has no IMediaControl");
        check(m_graph->QueryInterface(IID_IMediaEvent, events.put_void()), "the graph has no IMediaEvent");
        // Valid because execute puts nothing but a WavFileSink into m_sink.
        auto* sink = static_cast<WavFileSink*>(m_sink.get());
        const auto started = std::chrono::steady_clock::now();
        check(control->Run(), "the graph cannot run");
        uint64_t last_bytes = 0;
        DWORD idle_ms = 0;
        // Each timeout of 100 ms is used for three checks: events from the graph, a failed source,
        // and lack of progress. The sink's own signal ends the loop, not the graph's EC_COMPLETE.
        while (!sink->wait_for_end_of_stream(100)) {
            long code = 0;
            LONG_PTR first = 0;
            LONG_PTR second = 0;
            // A timeout of 0 drains the queue without waiting. Events other than the three below
            // are freed and ignored.
            while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
                events->FreeEventParams(code, first, second);
                if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
                    control->Stop();
                    // For the two error events the first parameter is the HRESULT; a user abort
                    // carries none, so E_ABORT stands in. If that value is not a failure code,
                    // check returns and the plain message below is thrown.
                    check(code == EC_USERABORT ? E_ABORT : static_cast<HRESULT>(first), "the graph stopped");
                    throw GraphError("the graph stopped");
                }
            }
            // The own source keeps its delivery result to itself, so it is polled here; otherwise
            // such a failure might show only as a stall.
            if (m_push_source != nullptr && FAILED(m_push_source->delivery_result())) {
                control->Stop();
                check(m_push_source->delivery_result(), "the source could not deliver");
            }
            const uint64_t bytes = sink->data_bytes();
            // Any growth sets the count back to 0, so it takes 300 unchanged polls in a row to
            // reach 30,000 ms. The time before the first sample counts as well, as data_bytes is 0
            // until then.
            idle_ms = bytes == last_bytes ? idle_ms + 100 : 0;
            last_bytes = bytes;
            if (idle_ms >= kStallTimeoutMs) {
                control->Stop();
                throw GraphError("the graph delivered nothing for 30 s");
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The graph is stopped before finish so that no further sample arrives while the header is
        // being completed. The wall time above leaves both steps out.
        control->Stop();
        std::string error;
        if (!sink->finish(&error)) throw GraphError(error);
        if (m_options.verbose) {
            // At 192,000 bytes per second (48 kHz, 16-bit stereo), 1,920,000 bytes are 10 s of
            // audio; done in 0.5 s, that prints as 20 x realtime.
            const double seconds = static_cast<double>(sink->data_bytes()) /
                                   static_cast<double>(sink->format().Format.nAvgBytesPerSec);
            m_err << "wrote " << sink->data_bytes() << " bytes (" << seconds << " s of audio) in " << wall << " s: "
                  << (wall > 0 ? seconds / wall : 0.0) << " x realtime\n";
        }
        static_cast<void>(input);
    }

    // Both references belong to the caller of run_graph_job and must outlive this object.
    const GraphOptions& m_options;
    std::ostream& m_err;
    Ref<IGraphBuilder> m_graph;
    Ref<IBaseFilter> m_source_output;  // the filter whose output pin carries the stream
    WavPushSource* m_push_source = nullptr;  // the same object when the own source is used
    Ref<IBaseFilter> m_resampler;
    Ref<IBaseFilter> m_sink;

public:
    // The graph goes first: it holds the filters, and Wine's parser frees its pins with it.
    ~Run() {
        // Null when execute failed before the graph manager existed, for example on an unreadable
        // input.
        if (m_graph.get() != nullptr) {
            Ref<IMediaControl> control;
            if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaControl, control.put_void()))) control->Stop();
            stop_every_filter();
        }
        // Left to the implicit order, members would go in reverse declaration and the graph would
        // be released last, after the filters' references.
        m_graph.reset();
    }

private:
    // After a filter fails to start, Wine's graph manager leaves the filters it had already
    // paused in that state and its Stop does not reach them; their pins then refuse to
    // disconnect and releasing the graph never ends. Each filter is stopped directly.
    void stop_every_filter() {
        Ref<IEnumFilters> filters;
        if (FAILED(m_graph->EnumFilters(filters.put()))) return;
        IBaseFilter* filter = nullptr;
        // Each filter arrives with a reference that must be given back. Results of Stop are
        // ignored, since this runs during teardown.
        while (filters->Next(1, &filter, nullptr) == S_OK) {
            filter->Stop();
            filter->Release();
        }
    }
};

}  // namespace

int run_graph_job(const GraphOptions& options, std::ostream& out, std::ostream& err) {
    static_cast<void>(out);
    // Declared before the try block, so Run and all its interface pointers are gone before
    // CoUninitialize runs.
    ComApartment com;
    if (FAILED(com.result())) {
        err << "tarvelo-graph: error: COM is not available: " << hresult_text(com.result()) << "\n";
        return 1;
    }
    try {
        Run run(options, err);
        run.execute();
    } catch (const GraphError& error) {
        err << "tarvelo-graph: error: " << error.message() << "\n";
        return 1;
    } catch (const std::exception& error) {
        // Catches what the standard library throws, such as a failed allocation, so it too ends in
        // a message and status 1.
        err << "tarvelo-graph: error: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
