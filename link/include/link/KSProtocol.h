// The debug protocol of the link as both ends speak it: the procedure
// numbers, the modes and run controls they take, the option and information
// selectors, the wait states of the notification, the field widths of the
// parameter blocks, and the release that the simulator reports for its
// interpreter.  The host's debug procedures (Dcal) call with these numbers
// and the simulator's debug server answers to them, so a number changed here
// changes on both ends at once.
#pragma once

#include <cstddef>
#include <cstdint>

// The procedures of the debug server, one row per procedure: 0x00 and 0x01
// belong to the link itself, 0x41 to 0x52 to the debugger.
enum DcalProcedure : std::uint8_t {
    DCAL_ECHO = 0x00,
    DCAL_SET_MODE = 0x01,
    DCAL_START_SESSION = 0x41,
    DCAL_REMOVE_DEBUG_DATA = 0x42,
    DCAL_HALT_POINT_TABLE = 0x43,
    DCAL_SET_HALT_POINT = 0x44,
    DCAL_CLEAR_HALT_POINT = 0x45,
    DCAL_CLEAR_ALL_HALT_POINTS = 0x46,
    DCAL_RUN_CONTROL = 0x47,
    DCAL_ADD_WATCH_VAR = 0x48,
    DCAL_DELETE_WATCH_VAR = 0x49,
    DCAL_DELETE_ALL_WATCH_VARS = 0x4A,
    DCAL_FIRST_CHANGED_VAR = 0x4B,
    DCAL_NEXT_CHANGED_VAR = 0x4C,
    DCAL_SET_VAR_VALUE = 0x4D,
    DCAL_GET_VAR_VALUE = 0x4E,
    DCAL_NOTIFY_WAIT_STATE = 0x4F,
    DCAL_SET_OPTION = 0x50,
    DCAL_GET_INFORMATION = 0x51,
    DCAL_SET_NEXT_STATEMENT = 0x52,
    // Our simulator's frame extension (below); an instrument knows none of them.
    DCAL_X_FRAMES = 0x60,
    DCAL_X_GET_FRAME_VAR = 0x61,
    DCAL_X_SET_FRAME_VAR = 0x62,
};

// Modes of procedure 0x01.
inline constexpr std::uint8_t kDcalModeNormal = 0x00;
inline constexpr std::uint8_t kDcalModeMirror = 0xFF;

// Run control of procedure 0x47.
enum DcalRunControl : std::uint8_t {
    DCAL_RUN = 0, DCAL_HALT = 1, DCAL_STOP = 2, DCAL_STEP = 3, DCAL_STEP_OVER = 4, DCAL_STEP_OUT = 5,
};

// Field widths of procedure 0x41 and 0x51.
inline constexpr std::size_t kDcalNameField = 20;
inline constexpr std::size_t kDcalSignatureField = 33;
inline constexpr std::size_t kDcalInfoBytes = 15;
inline constexpr std::size_t kDcalSignatureBytes = 16;

// Selectors of procedure 0x51 and the option of 0x50 (0x51 with the
// option's number reads the option back).
inline constexpr std::int32_t kDcalInfoApplication = 1;
inline constexpr std::int32_t kDcalInfoSystem = 2;
inline constexpr std::int32_t kDcalErrorCatcher = 3;

// Information byte 0 of selector 1 holds flags of the debug server.  Bit 0:
// the application asked for is loaded.  Bit 7: the server has the frame
// extension, which a host uses only when this bit is set:
//   0x60 frames: long index of the first frame wanted (0 the innermost);
//        result short total number of frames, short n, then n times a long
//        pair: the start address of the frame's routine and the code address
//        where the frame stands (the innermost: the halt; an outer one: the
//        last instruction of its call).  A block takes kDcalFramesPerBlock.
//   0x61 a variable's value in a frame: long frame index, then the variable
//        reference of 0x4E; result as for 0x4E.
//   0x62 a variable's new value in a frame: long frame index, then the
//        parameters of 0x4D.
//   0x51 selector 4: the error of the last halt by an error: long code,
//        long code address.
// The requests of the instrument's protocol are the same with or without it.
inline constexpr std::uint8_t kDcalInfoApplicationLoaded = 0x01;
inline constexpr std::uint8_t kDcalInfoFrameExtension = 0x80;
inline constexpr std::int32_t kDcalInfoLastError = 4;
inline constexpr std::size_t kDcalFramesPerBlock = 32;

// Wait states of the notification 0x4F and of the system information.
inline constexpr std::uint8_t kDcalStateHalted = 'H';
inline constexpr std::uint8_t kDcalStateErrorHalt = 'E';
inline constexpr std::uint8_t kDcalStateExited = 'X';

// The interpreter release that the simulator reports in the application
// information (bytes 3-5), and the compiler releases it runs (6-8, 9-11).
struct DcalRelease {
    std::uint8_t major, minor, build;
};
inline constexpr DcalRelease kDcalSimulatorRelease{2, 13, 2};
inline constexpr DcalRelease kDcalLowestCompilerRelease{2, 0, 0};
inline constexpr DcalRelease kDcalHighestCompilerRelease{2, 13, 2};
