// Cineloom's own resources; the build adds the pictures drawn from artwork.txt after these.
// Guidance texts shown in the guide area, one per step and situation.

resource 'TEXT' (1010) {
    "Step 1: add movies and pictures. Click Add Image in the tool bar, drop files on the storyboard, or open them from the photo library."
};
resource 'TEXT' (1011) {
    "Step 1: arrange the storyboard. Set an item's play time, rotate it, move it left or right, or clear it. Then click the Step 2 tab."
};
resource 'TEXT' (1020) {
    "Step 2: choose items and give them a text, a filter effect or a zoom; choose the joint between two items for a transition. Then click the Step 3 tab."
};
resource 'TEXT' (1030) {
    "Step 3: add sound to the audio lane with Add Audio, and set volumes and fades with Advanced. Then click the Step 4 tab."
};
resource 'TEXT' (1040) {
    "Step 4: choose the movie's format and settings, then click Save."
};
