// The camera's defect-pixel table: the data block it keeps in its own memory (a bzip2-packed point list
// per readout mode, then the camera's unique id), unpacked once per pipeline object. Everything in the
// block comes from the camera, so every length is bounded by the block and every group by its list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

inline constexpr std::uint32_t kDefectBlockMax = 65536;
inline constexpr std::uint32_t kDefectListMax = 2047;
inline constexpr std::uint8_t kDefectMark = '2';

// Unpacks the table part of a block (L bytes from the block's start; length is what the camera sent)
// into listCount lists of (x, y, interior) triples. False on a bad stream, a wrong unpacked size, another
// list count, a list above 2047 points, groups that do not add up or any read past the table; lists
// read before the failure stay in out.
bool DecodeDefectTable(const std::uint8_t* block, std::uint32_t tableLength, std::uint32_t length,
                       std::uint32_t listCount, std::vector<PLDefectList>& out);

// True for "AAyymmddhhmmss" + 17 upper-case hex digits + NUL in 32 bytes.
bool DefectIdValid(const std::uint8_t* id);
// A fresh id of the same form for a camera without a valid one: "RZ", local time, 17 random hex digits.
void DefectMakeId(char out[32]);

// Frees every list of the pipeline object and clears the current list.
void FreeDefectList(PLHlperBase& pl);
// The unique id and the lists of a block the camera returned.
void LoadDefectTable(PLHlperBase& pl, const std::uint8_t* block, std::uint32_t length);
// Reads the block from the camera once per pipeline object (again after an empty answer).
void ReloadDefectTable(PLHlperBase& pl);
// Interior flags of a list for the frame size of its first use.
void PrepareDefectList(PLDefectList& list, int32_t width, int32_t height);
// List index of a readout mode.
std::uint32_t DefectListIndex(const PLHlperBase& pl, std::uint32_t resolution, std::uint32_t skip);
// Makes the list of the current resolution and skip mode current, prepared for the processed size.
void SelectDefectList(PLHlperBase& pl);

}  // namespace zorvik
