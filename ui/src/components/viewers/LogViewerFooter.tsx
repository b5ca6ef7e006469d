export function LogViewerFooter({ autoRefresh, shown, selected }: { autoRefresh: boolean; shown: number; selected: number }) {
  return (
    <footer className="flex flex-wrap items-center gap-4 border-t border-white/10 px-3 py-1.5 text-xs text-gray-400">
      <span className="flex items-center gap-1.5">
        <span className={`h-2 w-2 rounded-full ${autoRefresh ? "bg-green-400" : "bg-gray-500"}`} />
        {autoRefresh ? "Live" : "Paused"}
      </span>
      {/* The time this view was last drawn. */}
      <span>{`Last updated: ${new Date().toLocaleTimeString()}`}</span>
      <span>{`Lines: ${shown}`}</span>
      {selected > 0 && <span>{`Selected: ${selected}`}</span>}
    </footer>
  );
}
