"""scripts/quality's analysis: reads quality_probe's outputs, prints the quality table with
every goal cell of the high and very-high levels judged, and draws the response and swept-sine
pictures.

    quality_analysis.py PROBE_DIR OUT_DIR

SNR: a least-squares fit of the tone's sine and cosine at its known frequency over the steady
middle of the output (its second and third quarters); everything the fit leaves (images,
aliases, noise, distortion) is the noise. Gain: the fitted amplitude over the input's.
Rejection going down: the input tone's power over the output's, for tones at or beyond the
output's Nyquist frequency (the worst of them). Rejection going up: the output tone's power
over the power the output holds at or beyond the input's Nyquist frequency (its images),
the worst over the tones of the goal band.
"""
import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

AMPLITUDE = 0.5  # the probe's -6 dBFS tones
GOALS = {"tarvelo high": 135.0, "tarvelo very-high": 150.0}  # SNR and rejection, dB
GAIN_LIMIT_DB = 0.01
BAND_EDGE = 0.91  # the goal band ends here, as a fraction of the lower Nyquist frequency


def load(probe_dir):
    with open(os.path.join(probe_dir, "manifest.tsv")) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for row in rows:
        row["in_rate"] = int(row["in_rate"])
        row["out_rate"] = int(row["out_rate"])
        row["frequency"] = float(row["frequency"])
        row["path"] = os.path.join(probe_dir, row["file"])
    return rows


def samples(row):
    return np.fromfile(row["path"], dtype="<f4").astype(np.float64)


def middle(y):
    return y[len(y) // 4 : 3 * len(y) // 4], len(y) // 4


def fit(y, rate, frequency):
    part, first = middle(y)
    k = np.arange(first, first + len(part), dtype=np.float64)
    w = 2.0 * np.pi * frequency * k / rate
    basis = np.stack([np.sin(w), np.cos(w)], axis=1)
    coefficients, *_ = np.linalg.lstsq(basis, part, rcond=None)
    model = basis @ coefficients
    rest = part - model
    snr = 10.0 * np.log10(np.mean(model**2) / max(np.mean(rest**2), 1e-300))
    gain = 20.0 * np.log10(np.hypot(*coefficients) / AMPLITUDE)
    return snr, gain


def image_rejection(y, rate, frequency, in_rate):
    """Tone power over the power at or beyond in_rate / 2, from a Kaiser-windowed spectrum whose
    sidelobes (beta 38, about -300 dB) stay below anything measured."""
    part, _ = middle(y)
    window = np.kaiser(len(part), 38.0)
    spectrum = np.abs(np.fft.rfft(part * window)) ** 2
    bins = np.fft.rfftfreq(len(part), 1.0 / rate)
    tone = spectrum[np.abs(bins - frequency) < 60.0].sum()
    images = spectrum[bins >= 0.5 * in_rate].sum()
    return 10.0 * np.log10(tone / max(images, 1e-300))


def analyse(rows):
    """results[(contender, in, out)] = {"snr": {f: dB}, "gain": {f: dB}, "rejection": dB}"""
    results = {}
    for row in rows:
        key = (row["contender"], row["in_rate"], row["out_rate"])
        r = results.setdefault(key, {"snr": {}, "gain": {}, "rejection": None})
        nyquist = 0.5 * min(row["in_rate"], row["out_rate"])
        f = row["frequency"]
        if row["kind"] == "tone":
            y = samples(row)
            snr, gain = fit(y, row["out_rate"], f)
            r["snr"][f] = snr
            r["gain"][f] = gain
            if row["out_rate"] > row["in_rate"] and f <= BAND_EDGE * nyquist + 1e-6:
                rejection = image_rejection(y, row["out_rate"], f, row["in_rate"])
                r["rejection"] = rejection if r["rejection"] is None else min(r["rejection"], rejection)
        elif row["kind"] == "beyond":
            part, _ = middle(samples(row))
            rejection = 10.0 * np.log10((AMPLITUDE**2 / 2.0) / max(np.mean(part**2), 1e-300))
            r["rejection"] = rejection if r["rejection"] is None else min(r["rejection"], rejection)
    return results


def cell(value, goal, limit=None):
    """A table cell; for a goal cell '(-x.x)' follows a value that misses its goal by x.x."""
    if value is None:
        return "-"
    text = f"{value:.1f}" if limit is None else f"{value:+.3f}"
    if goal is None:
        return text
    if limit is None:
        return text if value >= goal else f"{text} (-{goal - value:.1f})"
    return text if abs(value) <= limit else f"{text} (off {abs(value) - limit:.3f})"


def table(results, pairs, contenders):
    lines, met, missed = [], 0, []
    for in_rate, out_rate in pairs:
        nyquist = 0.5 * min(in_rate, out_rate)
        frequencies = sorted(results[(contenders[0], in_rate, out_rate)]["snr"])
        gain_frequencies = [f for f in frequencies if f > 0.9 * nyquist and abs(f / nyquist - 0.948) > 1e-3]
        snr_frequencies = [f for f in frequencies if abs(f / nyquist - 0.95) > 1e-3]
        head = [f"{in_rate / 1000:g} -> {out_rate / 1000:g} kHz"]
        head += [f"SNR {f / 1000:.4g} kHz" for f in snr_frequencies]
        head += [f"gain {f / nyquist:.2f} Nyq" for f in gain_frequencies]
        head += ["rejection beyond Nyq" if out_rate < in_rate else "image rejection"]
        lines.append("| " + " | ".join(head) + " |")
        lines.append("|" + "---|" * len(head))
        for name in contenders:
            r = results[(name, in_rate, out_rate)]
            goal = GOALS.get(name)
            cells = [name]
            for f in snr_frequencies:
                in_band = f <= BAND_EDGE * nyquist + 1e-6
                cells.append(cell(r["snr"][f], goal if in_band else None))
                if goal is not None and in_band:
                    met, missed = (met + 1, missed) if r["snr"][f] >= goal else (met, missed + [(name, in_rate, out_rate, f"SNR {f:.0f} Hz")])
            for f in gain_frequencies:
                in_band = f <= BAND_EDGE * nyquist + 1e-6
                cells.append(cell(r["gain"][f], 0.0 if goal is not None and in_band else None, GAIN_LIMIT_DB))
                if goal is not None and in_band:
                    ok = abs(r["gain"][f]) <= GAIN_LIMIT_DB
                    met, missed = (met + 1, missed) if ok else (met, missed + [(name, in_rate, out_rate, "gain")])
            cells.append(cell(r["rejection"], goal))
            if goal is not None:
                ok = r["rejection"] is not None and r["rejection"] >= goal
                met, missed = (met + 1, missed) if ok else (met, missed + [(name, in_rate, out_rate, "rejection")])
            lines.append("| " + " | ".join(cells) + " |")
        lines.append("")
    lines.append(f"Goal cells of high (135 dB) and very-high (150 dB): {met} met, {len(missed)} missed"
                 + ("" if not missed else ": " + "; ".join(f"{n} {a}->{b} {what}" for n, a, b, what in missed)))
    lines.append("Columns beyond 0.91 of the lower Nyquist frequency (SNR at 0.948, gain at 0.95) lie outside the"
                 " goal band and are shown, not judged.")
    return "\n".join(lines), not missed


def response(row):
    y = samples(row)
    size = 1 << int(np.ceil(np.log2(len(y) * 4)))
    spectrum = np.fft.rfft(y, size) * row["in_rate"] / row["out_rate"]
    return np.fft.rfftfreq(size, 1.0 / row["out_rate"]), 20.0 * np.log10(np.maximum(np.abs(spectrum), 1e-12))


def stopband_levels(rows, name, in_rate, out_rate):
    """Output power over input power of each stopband tone: above the output's Nyquist
    frequency, what aliases into the output."""
    points = []
    for row in rows:
        if (row["kind"] == "stopband" and row["contender"] == name and row["in_rate"] == in_rate
                and row["out_rate"] == out_rate):
            part, _ = middle(samples(row))
            points.append((row["frequency"], 10.0 * np.log10(max(np.mean(part**2), 1e-300) / (AMPLITUDE**2 / 2.0))))
    return sorted(points)


def plot_responses(rows, contenders, out_dir):
    written = []
    pairs = sorted({(r["in_rate"], r["out_rate"]) for r in rows if r["kind"] == "impulse"})
    for in_rate, out_rate in pairs:
        nyquist = 0.5 * min(in_rate, out_rate)
        figure, (detail, whole) = plt.subplots(2, 1, figsize=(11, 10))
        for index, name in enumerate(contenders):
            colour = f"C{index}"
            row = next(r for r in rows if r["kind"] == "impulse" and r["contender"] == name
                       and r["in_rate"] == in_rate and r["out_rate"] == out_rate)
            f, db = response(row)
            detail.plot(f / 1000.0, db, label=name, linewidth=1, color=colour)
            whole.plot(f / 1000.0, db, label=name, linewidth=0.8, color=colour)
            points = stopband_levels(rows, name, in_rate, out_rate)
            if points:
                tones, levels = zip(*points)
                whole.plot(np.array(tones) / 1000.0, levels, marker=".", linewidth=0.8, color=colour)
        detail.set_xlim(0, nyquist / 1000.0)
        detail.set_ylim(-0.1, 0.05)
        detail.axvline(BAND_EDGE * nyquist / 1000.0, color="grey", linestyle=":")
        detail.set_title(f"{in_rate} -> {out_rate} Hz: passband (dotted: 0.91 of Nyquist)")
        whole.set_xlim(0, 0.5 * max(in_rate, out_rate) / 1000.0)
        whole.set_ylim(-180, 5)
        whole.axvline(nyquist / 1000.0, color="grey", linestyle=":")
        title = "whole band, to -180 dB (dotted: the lower Nyquist frequency)"
        if out_rate < in_rate:
            title += "; dots: input tones beyond it, output power over input power"
        whole.set_title(title)
        for axes in (detail, whole):
            axes.set_xlabel("kHz")
            axes.set_ylabel("dB")
            axes.grid(True, alpha=0.3)
        detail.legend(fontsize=8, loc="lower left")
        figure.tight_layout()
        path = os.path.join(out_dir, f"response_{in_rate}_{out_rate}.png")
        figure.savefig(path, dpi=90)
        plt.close(figure)
        written.append(path)
    return written


def spectrogram(y, rate, size=2048, hop=512):
    """Frames of a Kaiser-windowed spectrum in dB of full scale: a sine of amplitude 1 is 0 dB."""
    window = np.kaiser(size, 20.0)
    count = 1 + (len(y) - size) // hop
    frames = np.lib.stride_tricks.as_strided(y, shape=(count, size), strides=(y.strides[0] * hop, y.strides[0]))
    magnitude = np.abs(np.fft.rfft(frames * window, axis=1)) / (window.sum() / 2.0)
    times = (np.arange(count) * hop + size / 2) / rate
    return times, np.fft.rfftfreq(size, 1.0 / rate), 20.0 * np.log10(np.maximum(magnitude, 1e-12)).T


def plot_sweeps(rows, contenders, out_dir):
    sweeps = [r for r in rows if r["kind"] == "sweep"]
    if not sweeps:
        return []
    in_rate, out_rate = sweeps[0]["in_rate"], sweeps[0]["out_rate"]
    columns = (len(contenders) + 1) // 2
    figure, grid = plt.subplots(2, columns, figsize=(4 * columns + 1, 8), sharey=True, constrained_layout=True)
    image = None
    for axes, name in zip(grid.flat, contenders):
        row = next(r for r in sweeps if r["contender"] == name)
        times, frequencies, db = spectrogram(samples(row), out_rate)
        image = axes.pcolormesh(times, frequencies / 1000.0, db, vmin=-180, vmax=0, cmap="inferno", shading="auto")
        axes.set_title(name, fontsize=10)
        axes.set_xlabel("s")
    for axes in grid[:, 0]:
        axes.set_ylabel("kHz")
    figure.suptitle(f"Swept sine 20 Hz to {in_rate // 2000} kHz, {in_rate} -> {out_rate} Hz, -6 dBFS; "
                    "colour: dB of full scale, 0 to -180")
    figure.colorbar(image, ax=grid, shrink=0.8, label="dB")
    path = os.path.join(out_dir, f"sweep_{in_rate}_{out_rate}.png")
    figure.savefig(path, dpi=80)
    plt.close(figure)
    return [path]


def main():
    probe_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    rows = load(probe_dir)
    contenders = list(dict.fromkeys(r["contender"] for r in rows))
    pairs = list(dict.fromkeys((r["in_rate"], r["out_rate"]) for r in rows))
    text, all_met = table(analyse(rows), pairs, contenders)
    with open(os.path.join(out_dir, "quality.md"), "w") as f:
        f.write(text + "\n")
    print(text)
    for path in plot_responses(rows, contenders, out_dir) + plot_sweeps(rows, contenders, out_dir):
        print("picture:", path)
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
