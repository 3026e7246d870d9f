#pragma once
// The estimation split over processes: every process (a shard, or a rank of a parallel
// job) computes its share of the units of work and keeps it as a part, a text file that
// holds every value exactly, the data file's content digest and every parameter; the
// merge checks that the parts belong together and cover every unit exactly once, and
// gives the results a single run computes, bit for bit. No console I/O here: the parts
// carry the console text a single run prints before its estimation, for the caller to
// print.
//
// A part, line by line (strings percent-encoded: '%', control bytes and DEL as %XX;
// doubles as C99 hexadecimal floating point, NaN as "nan:" and its 16 hex digits):
//   darvolune estimation part 1
//   data-sha256 HEX             SHA-256 of the data file's bytes
//   objects N / dimensions N     the matrix read from it
//   parameter NAME VALUE         every estimation parameter
//   setting NAME VALUE           whatever else shapes the run (routine, reading options)
//   command-line N W1 .. WN      (optional) the words of the command line, for the
//                                report of darvolune estimate (not compared between parts)
//   console TEXT                 standard output of the run before the estimation
//   shard I of N                 I from 1
//   eta K VALUE                  for the K values of the shard's whole-matrix runs
//   scattered K T COUNT          the shard's whole-matrix runs (T: grid index from 0)
//   score R K T VALUE            the shard's cross-validation cells (R from 0)
//                                (each kind in increasing K, then R and T as stored)
//   starts-at-limit N
//   end HEX                      SHA-256 of every byte before this line
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "estimation/estimation.hpp"

namespace darvolune {

struct EstimationPart {
    std::string dataDigest;  // hex SHA-256 of the data file's bytes
    int objects = 0;
    int dimensions = 0;
    EstimationParameters params;
    std::vector<std::pair<std::string, std::string>> settings;  // in the order given
    std::vector<std::string> commandLine;  // empty: none (the classic command line's parts)
    std::string consoleBefore;
    EstimationShare share;
    // The share's values, each list in increasing index: the cross-validation scores by
    // task (see estimationTaskOfUnit), the whole-matrix runs' counts of scattered objects
    // by cell (k x grid + t), eta by K index (for the K values of its whole-matrix runs).
    std::vector<std::pair<std::size_t, double>> scores;
    std::vector<std::pair<std::size_t, int>> counts;
    std::vector<std::pair<std::size_t, double>> eta;
    long startsAtLimit = 0;
};

// Fills the part's values from results computed for its share (part.params, part.share).
void takeShareValues(EstimationPart& part, const EstimationResults& results);

// Hex SHA-256 (Nettle) of bytes, and of a file's bytes (Failure naming the
// file when it cannot be read).
std::string sha256Hex(std::string_view bytes);
std::string sha256OfFile(const std::string& path);

// The part's text (the values of its share only).
std::string partText(const EstimationPart& part);

// Reads a part; Failure naming the part and the line for anything malformed, and for a
// part whose values are not exactly those of its share. The memory it takes grows with
// the text only.
EstimationPart parsePart(std::string_view text, const std::string& name);

// The results of the whole estimation from its parts (names[i] names parts[i] in the
// messages), the same bits as a single run's. Failure (status 1) naming the parts
// concerned when they come from other data, other parameters or settings, or other
// console text, when shards are missing or given twice, or when two parts disagree on a
// value both hold. Once it returns, every part has parts[0]'s data, parameters, settings
// and console text.
EstimationResults mergeParts(const std::vector<EstimationPart>& parts, const std::vector<std::string>& names);

}  // namespace darvolune
