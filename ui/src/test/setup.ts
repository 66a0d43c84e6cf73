// jsdom has no 2D canvas and says so on the console each time one is asked
// for; here it answers as an engine without one does, quietly, with null.
// (Files that run in node have no canvas at all.)
if (typeof HTMLCanvasElement !== 'undefined') HTMLCanvasElement.prototype.getContext = () => null;
