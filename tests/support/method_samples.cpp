/*
 * Produces the same data in every compressed form the tests decode, in a fixed order: stored,
 * shrunk, reduced with factors 1 to 4, every implode configuration, then deflated. sample_entry
 * wraps one sample into an Entry whose CRC-32 and uncompressed size describe the original data.
 * mixed_sample makes deterministic input for them, so the same size and seed always give the same
 * bytes.
 */
#include "support/method_samples.h"

#include "encoders/implode_encoder.h"
#include "encoders/reduce_encoder.h"
#include "encoders/shrink_encoder.h"

namespace testing_support {

std::vector<MethodSample> every_method(const Bytes& data) {
    std::vector<MethodSample> samples;
    samples.push_back({"stored", 0, 0, data});
    samples.push_back({"shrunk", 1, 0, shrink(data).data});
    for (int factor = 1; factor <= 4; ++factor) {
        // Factor f is method f + 1: factor 1 is method 2, and factor 4 is method 5.
        samples.push_back({"reduced " + std::to_string(factor), static_cast<std::uint16_t>(factor + 1), 0,
                           reduce_encoder::reduce(data, factor)});
    }
    for (implode_encoder::Config config : implode_encoder::ALL_CONFIGS) {
        samples.push_back({std::string("imploded ") + (config.dictionary_8k ? "8K" : "4K") +
                               (config.literal_tree ? " three trees" : " two trees"),
                           6, implode_encoder::general_purpose_flags(config), implode_encoder::implode(data, config)});
    }
    samples.push_back({"deflated", 8, 0, raw_deflate(data)});
    return samples;
}

Entry sample_entry(const MethodSample& sample, const std::string& name, const Bytes& data) {
    // The compressed size defaults to the size of the compressed bytes, while the CRC and
    // uncompressed size come from the original data.
    return Entry{.name = name,
                 .data = sample.compressed,
                 .method = sample.method,
                 .flags = sample.flags,
                 .crc32 = crc32_of(data),
                 .uncompressed_size = static_cast<std::uint32_t>(data.size())};
}

Bytes mixed_sample(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"archive ", "entry ", "window ", "0x90 ", "follower ", "tree ",
                                        "\r\n",      "TAMBRIX ", "length ", "distance ", "code ", "zip "};
    Bytes out;
    while (out.size() < size) {
        // A linear congruential step. Bits 16 and up, mod 16, choose what comes next: 0 to 11 pick
        // a word, 12 a run of 20 to 79 copies of one byte, 13 a copy, and anything else 8 noise
        // bytes.
        seed = seed * 1103515245u + 12345u;
        std::uint32_t pick = (seed >> 16) % 16;
        if (pick < 12) {
            for (const char* c = words[pick]; *c != '\0'; ++c) out.push_back(static_cast<std::uint8_t>(*c));
        } else if (pick == 12) {
            out.insert(out.end(), 20 + (seed >> 8) % 60, static_cast<std::uint8_t>(seed >> 24));
        } else if (pick == 13 && out.size() > 600) {
            std::size_t from = out.size() - 1 - (seed >> 4) % 500;
            for (std::size_t i = 0; i < 40; ++i) out.push_back(out[from + i]);
        } else {
            for (int i = 0; i < 8; ++i) {
                seed = seed * 1103515245u + 12345u;
                out.push_back(static_cast<std::uint8_t>(seed >> 24));
            }
        }
    }
    // The last piece may overshoot, so the result is cut to the exact size.
    out.resize(size);
    return out;
}

}  // namespace testing_support
