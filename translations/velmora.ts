<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>CompareView</name>
    <message>
        <source>Original</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reduced</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CompareWindow</name>
    <message>
        <source>Compare</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compare with the original</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original and reduced picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt; Previous</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page Up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fit in window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>100 %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pixel for pixel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause or play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Escape</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reduced file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compare: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2 of %3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original: %1    Reduced: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality used: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality used: unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reason: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File: %1, %2 of %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original: %1, Reduced: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Similarity: cannot be measured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Similarity: measuring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Similarity: %1, %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Makes this file again at this quality. Up and Down change it by 1, Shift with them by 10.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Quality:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The original is left of the divider and the reduced picture right of it. Left and Right move the divider, Control with the arrow keys moves the picture, plus and minus zoom, Up and Down change the quality.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Same look</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Makes this file again at the lowest quality that scores at least 0.99: no visible difference.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not made for the same look: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not made at quality %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, finding the same look...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, making quality %2...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How alike the two pictures look: 1 means identical, 0.99 and above no visible difference, lower more different.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Similarity: measuring...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality used: %1 to fit, the same look was not reached</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form1</name>
    <message>
        <source>Files to reduce</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add WebP File(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add All WebP File(s) In Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load Sample/Example Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Reducing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> WebP File(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reducing finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 reduced, %2 kept, %3 failed, %4 bytes saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 reduced, %2 kept, %3 bytes saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smallest file that looks the same</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Each file gets the lowest quality whose result shows no visible difference (a score of at least 0.99); the slider sets the lowest quality allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lowest quality allowed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also JPEG, PNG and GIF pictures</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;Add WebP File(s)&quot; and &quot;Add All WebP File(s) In Folder&quot; also find JPEG, PNG and GIF pictures; each is reduced to a WebP file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Each file gets the highest quality, from the slider&apos;s up, whose file is at most this size. A file that does not fit even at the slider&apos;s quality fails.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At most</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At most, in KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A picture wider or higher than this is scaled down to fit within it, keeping its aspect; none is enlarged.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Largest side</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> px</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Largest side, in pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove camera data (EXIF, XMP)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaves out what the camera wrote into the file: the camera, the time and the place (EXIF and XMP). The colour profile stays.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form2</name>
    <message>
        <source>Results</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Output Filename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save x.webp as x-reduced.webp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save x.webp as x.webp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save File(s) To This Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Results</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose output folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality used: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not saved: %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SaveTally</name>
    <message>
        <source>1 file saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; 1 not saved because it changed since it was reduced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; %1 not saved because they changed since they were reduced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; 1 not saved because it would replace another source of this run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; %1 not saved because they would replace other sources of this run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Reducing again to reduce it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Reducing again to reduce them.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Shown</name>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size Before</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size After</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drag and drop files here. Double-click item to remove it. Move | line to right and out of window to reveal full names.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add File(s) - Hold Ctrl or Shift to select multiple files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All WebP Files (*.webp)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select folder:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Questions? Please contact Team Marrowind at </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You&apos;ve selected too many files to add.<byte value="xd"/><byte value="xd"/>Please try adding via the &quot;Add All&quot; button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder does not exist. Please select another folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No files added.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fail to reduce</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Progress Bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Would you like this software to open the folder where these sample files are stored (so that you can view them before working with them)?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait.. </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please email screenshot of this message to </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a file that can be reduced.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ImageMagick was not found. Install the imagemagick package.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no visible difference</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>slight difference</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>visible difference</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file cannot be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file is not a WebP picture that can be decoded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Double-click a file to compare it with its original.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopped before this file was reduced.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop reducing? Files already reduced stay in the results.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press Escape to stop.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality used: %1, chosen for the same look</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kept the original: no smaller file looks the same.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The picture cannot be scaled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pictures (*.webp *.jpg *.jpeg *.png *.gif)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the destination changed since it was reduced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the source changed since it was reduced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it would replace another source of this run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality used: %1 to fit, the same look was not reached (score %2)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Makes WebP images smaller.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FILE|FOLDER</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files and folders to add to the list, as if they were dropped on it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[FILE|FOLDER]...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>empty argument ignored</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no such file or folder: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no display found: start Velmora from a desktop session or set DISPLAY.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
