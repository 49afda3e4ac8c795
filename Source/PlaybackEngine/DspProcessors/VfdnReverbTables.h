#pragma once

// Constant tables of the velvet-noise FDN reverb: the line delays of each
// network size (samples at 44.1 kHz) and the orthogonal +-1 mixing matrices.
// Row j of a matrix gives the signs with which the line outputs (columns) feed
// line j; every matrix has orthogonal rows and a first row of all +1.

namespace tessera::dspprocessors::vfdn
{

constexpr int maxLines = 24;
constexpr int numLineCounts = 4;
constexpr int lineCounts[numLineCounts] = {8, 12, 16, 24};

constexpr int delayTimes8[8] = {839, 947, 1069, 1213, 1373, 1549, 1753, 1979};
constexpr int delayTimes12[12] = {839, 911, 991, 1069, 1163, 1259, 1373, 1487, 1613, 1753, 1901, 2063};
constexpr int delayTimes16[16] = {839,  887,  947,  1009, 1069, 1151, 1213, 1289,
                                  1373, 1459, 1549, 1657, 1753, 1861, 1979, 2099};
constexpr int delayTimes24[24] = {839,  877,  911,  947,  991,  1031, 1069, 1117, 1163, 1213, 1259, 1319,
                                  1373, 1427, 1487, 1549, 1613, 1693, 1753, 1823, 1901, 1979, 2063, 2143};

// clang-format off
constexpr const char* mixingSigns8[8] = {
    "++++++++",
    "--+--+++",
    "+--+-+-+",
    "-+--++-+",
    "++----++",
    "---++-++",
    "+-+-+--+",
    "-+++---+",
};
constexpr const char* mixingSigns12[12] = {
    "++++++++++++",
    "+-+--+++--+-",
    "++-+-+-+---+",
    "+++-+--++---",
    "-+---+-++++-",
    "+-----++++-+",
    "-+++--++-+--",
    "---++++++---",
    "+--++--+-++-",
    "-+--+-++--++",
    "--++---++-++",
    "--+-++-+-+-+",
};
constexpr const char* mixingSigns16[16] = {
    "++++++++++++++++",
    "--+++----+++--++",
    "++++------+-++-+",
    "--++-++++-+----+",
    "+++-++--+-+---+-",
    "--+-+-++--+-+++-",
    "+++---++-+++----",
    "--+--+--++++++--",
    "+---++-+--+++--+",
    "-+--+-+-+-++-+-+",
    "+-----+-+++-+-++",
    "-+---+-+-++--+++",
    "+--++++--++--+--",
    "-+-++--++++-+---",
    "+--+---++-++-++-",
    "-+-+-++---+++-+-",
};
constexpr const char* mixingSigns24[24] = {
    "++++++++++++++++++++++++",
    "++-+--+-+-+-+--+++--++--",
    "-------+----++-+++++++++",
    "---+-+++++--+++-+---+--+",
    "+---+++---+-+-+++-++---+",
    "--+-+---+++-+-+--++-++-+",
    "+++-+--++----++++----+-+",
    "-++-+++-----++++-+--+-+-",
    "-++++-++--+-----+-+-+-++",
    "-+++-+--+---+-+-+-++-++-",
    "-+-++---+++-++-+---+--++",
    "+-++--+--+----++---+++++",
    "++-++----+---++-+++++---",
    "+-+-+-++++--+---++-+--+-",
    "++++-+-+-+--+--+-++----+",
    "++---+-++-+---+--+-++-++",
    "---+++-+-++---++++---++-",
    "+-++++-+--+-++-----+++--",
    "-++--++--++--+--++-+-+-+",
    "++----++-++-+++---+--++-",
    "+--++++-+----+---++--+++",
    "--++--+++-+--+++-+++----",
    "-+--++++++-----+--++++--",
    "+-+--+--+++--+-++-+-+-+-",
};
// clang-format on

// The delay table of an N-line network (null for other N).
constexpr const int* delayTimesForN(int n)
{
    return n == 8 ? delayTimes8 : n == 12 ? delayTimes12 : n == 16 ? delayTimes16 : n == 24 ? delayTimes24 : nullptr;
}

// The sign rows of an N-line network ('+' or '-' per column; null for other N).
constexpr const char* const* mixingSignsForN(int n)
{
    return n == 8    ? mixingSigns8
           : n == 12 ? mixingSigns12
           : n == 16 ? mixingSigns16
           : n == 24 ? mixingSigns24
                     : nullptr;
}

} // namespace tessera::dspprocessors::vfdn
