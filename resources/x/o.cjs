/* Velmora's skin: a Qt style sheet of both windows. Under a dark palette the windows carry
   the property dark="true", and the rules that name it give them a dark look of the same kind. */
QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #fdfdfd, stop: 1 #e4ebec);
    border: 1px solid #8fa9ad;
    border-radius: 3px;
    color: #173e46;
    padding: 2px 8px;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 1 #d3e6e4);
    border-color: #2b9e8f;
}
QPushButton:pressed {
    background-color: #c4dcd9;
}
QPushButton:focus {
    border-color: #175e6e;
}
QPushButton:disabled {
    background-color: #eef1f1;
    border-color: #c5d0d2;
    color: #8a9a9d;
}
QProgressBar {
    border: 1px solid #8fa9ad;
    border-radius: 3px;
    background-color: #ffffff;
    color: #173e46;
    text-align: center;
}
QProgressBar::chunk {
    background-color: #7cc8bd;
}
QGroupBox {
    color: #173e46;
}

*[dark="true"] QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #3b4b4e, stop: 1 #2a3537);
    border: 1px solid #5f8086;
    color: #e4f1f0;
}
*[dark="true"] QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #44585b, stop: 1 #2f3e40);
    border-color: #4fb8a9;
}
*[dark="true"] QPushButton:pressed {
    background-color: #1f5a53;
}
*[dark="true"] QPushButton:focus {
    border-color: #8fd3c9;
}
*[dark="true"] QPushButton:disabled {
    background-color: #2a3133;
    border-color: #3f4d50;
    color: #7d8e91;
}
*[dark="true"] QProgressBar {
    border: 1px solid #5f8086;
    background-color: #232b2d;
    color: #e4f1f0;
}
*[dark="true"] QProgressBar::chunk {
    background-color: #1f5a53;
}
*[dark="true"] QGroupBox {
    color: #e4f1f0;
}
