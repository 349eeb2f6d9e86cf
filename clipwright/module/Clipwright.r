# The component's own resources, compiled into Clipwright.rsrc beside Clipwright.so: the
# export settings dialog. Item numbers and pop-up values are fixed; layout and texts are ours.

resource 'DLOG' (128) {
    int16 120, int16 160, int16 330, int16 580,   # bounds
    int16 5, int8 0, int8 0, int8 0, int8 0,      # movable modal, hidden, no close box
    int32 0, int16 128, pstring "AVI Export Settings"
};

resource 'DITL' (128) {
    int16 7,
    int32 0, int16 170, int16 320, int16 190, int16 400, int8 4, pstring "OK", hex "00",
    int32 0, int16 170, int16 220, int16 190, int16 300, int8 4, pstring "Cancel", hex "00",
    int32 0, int16 20, int16 140, int16 40, int16 400, int8 7, int8 2, int16 128,
    int32 0, int16 60, int16 140, int16 80, int16 400, int8 7, int8 2, int16 129,
    int32 0, int16 100, int16 140, int16 120, int16 400, int8 7, int8 2, int16 130,
    int32 0, int16 20, int16 20, int16 40, int16 130, int8 136, pstring "Frame size:",
    int32 0, int16 60, int16 20, int16 80, int16 130, int8 136, pstring "Frame rate:",
    int32 0, int16 100, int16 20, int16 120, int16 130, int8 136, pstring "Sound:", hex "00"
};

# Pop-up controls: the minimum names the menu.
resource 'CNTL' (128) {
    int16 0, int16 0, int16 20, int16 260, int16 0, int8 1, int8 0, int16 0, int16 128, int16 1008,
    int32 0, pstring ""
};
resource 'CNTL' (129) {
    int16 0, int16 0, int16 20, int16 260, int16 0, int8 1, int8 0, int16 0, int16 129, int16 1008,
    int32 0, pstring ""
};
resource 'CNTL' (130) {
    int16 0, int16 0, int16 20, int16 260, int16 0, int8 1, int8 0, int16 0, int16 130, int16 1008,
    int32 0, pstring ""
};

resource 'MENU' (128) {
    int16 128, int16 0, int16 0, int16 0, int16 0, int32 -1, pstring "Frame size",
    pstring "1024 x 768", int32 0, pstring "640 x 480", int32 0, pstring "320 x 240", int32 0,
    pstring "160 x 120", int32 0, pstring "768 x 1024 (portrait)", int32 0,
    pstring "480 x 640 (portrait)", int32 0, pstring "240 x 320 (portrait)", int32 0,
    pstring "120 x 160 (portrait)", int32 0, int8 0
};
resource 'MENU' (129) {
    int16 129, int16 0, int16 0, int16 0, int16 0, int32 -1, pstring "Frame rate",
    pstring "59.94 frames per second", int32 0, pstring "30 frames per second", int32 0,
    pstring "20 frames per second", int32 0, pstring "15 frames per second", int32 0,
    pstring "12.5 frames per second", int32 0, pstring "10 frames per second", int32 0, int8 0
};
resource 'MENU' (130) {
    int16 130, int16 0, int16 0, int16 0, int16 0, int32 -1, pstring "Sound",
    pstring "11024 Hz, 8-bit, mono", int32 0, pstring "16000 Hz, 16-bit, mono", int32 0,
    pstring "22050 Hz, 16-bit, mono", int32 0, pstring "22050 Hz, 16-bit, stereo", int32 0,
    pstring "44100 Hz, 16-bit, stereo", int32 0, int8 0
};
