<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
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
