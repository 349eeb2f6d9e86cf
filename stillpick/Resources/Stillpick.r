# Stillpick's own resources; the build adds the pictures drawn from artwork.txt after these.
# Guidance texts shown in the guide area, one per step and situation.

resource 'TEXT' (1010) {
    "Step 1: choose a movie. Click Select Movie in the tool bar, or open a movie from the photo library."
};
resource 'TEXT' (1011) {
    "Step 1: choose how frames are picked: every frame, one frame every interval, a number of frames spread over the movie, or frames you pick by hand in Step 2. Then click the Step 2 tab."
};
resource 'TEXT' (1020) {
    "Step 2: check the frames to save. Click a thumbnail to select it; shift-click and command-click widen the selection; the space bar checks or clears the selected frames. Then click the Step 3 tab."
};
resource 'TEXT' (1021) {
    "Step 2: play the movie in the preview and click Add Frame at each frame you want. Check the frames to save, then click the Step 3 tab."
};
resource 'TEXT' (1030) {
    "Step 3: name the folder and the files, then click Save and choose where the new folder goes."
};
