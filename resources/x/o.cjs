/* Velmora's skin: a Qt style sheet applied to the main window. */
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
