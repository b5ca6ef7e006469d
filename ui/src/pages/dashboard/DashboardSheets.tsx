import { useCallback } from "react";
import { useShallow } from "zustand/react/shallow";
import { ResizableBottomSheet } from "../../components/ResizableBottomSheet";
import { LogViewer } from "../../components/viewers/LogViewer";
import { useAppStore } from "../../store/store-context";
import { JsonSheetBody } from "./JsonSheetBody";
import type { DashboardSheetsView } from "./useDashboardSheets";

// The dashboard's bottom sheets. The log, manifest and overrides sheets stay mounted, so each
// keeps its last height; the service sheet is mounted per opening and starts at its default.
export function DashboardSheets({ open, close, jsonService, logs, refreshLogs, setLineCount, setAutoRefresh, setWrap }: DashboardSheetsView) {
  const { manifest, manifestLoading, overrides, liveService } = useAppStore(
    useShallow((state) => ({
      manifest: state.manifest,
      manifestLoading: Boolean(state.isLoading.manifest),
      overrides: state.serviceOverrides,
      liveService: state.services.find((service) => service.name === jsonService?.name),
    })),
  );
  const onOpenChange = useCallback((stayOpen: boolean) => !stayOpen && close(), [close]);
  const service = liveService ?? jsonService;
  const overrideCount = overrides ? Object.keys(overrides).length : 0;

  return (
    <>
      <ResizableBottomSheet open={open === "logs"} onOpenChange={onOpenChange} defaultHeight={65} minHeight={15} maxHeight={90}
        label={logs.service ? `Logs of ${logs.service}` : undefined}>
        {logs.service && (
          <LogViewer serviceName={logs.service} logs={logs.entries} loading={logs.loading} onRefresh={refreshLogs}
            lineCount={logs.lineCount} onLineCountChange={setLineCount} autoRefresh={logs.autoRefresh} onAutoRefreshChange={setAutoRefresh}
            wrap={logs.wrap} onWrapChange={setWrap} />
        )}
      </ResizableBottomSheet>
      {open === "service" && service && (
        <ResizableBottomSheet open onOpenChange={onOpenChange} defaultHeight={65} minHeight={25} maxHeight={90}
          label={`Service JSON - ${service.label || service.name}`}>
          <JsonSheetBody title={`Service JSON - ${service.label || service.name}`} subtitle={`Raw JSON content for ${service.name} service`}
            data={service} />
        </ResizableBottomSheet>
      )}
      <ResizableBottomSheet open={open === "manifest"} onOpenChange={onOpenChange} defaultHeight={65} minHeight={25} maxHeight={90}
        label="Raw Manifest JSON">
        <JsonSheetBody title="Raw Manifest JSON"
          subtitle={manifest ? `Manifest version ${manifest.version}${manifest.source ? ` from ${manifest.source}` : ""}` : "No manifest available"}
          data={manifest} loading={manifestLoading}
          placeholder={<p className="p-6 text-center text-sm text-gray-500">No manifest content available</p>} />
      </ResizableBottomSheet>
      <ResizableBottomSheet open={open === "overrides"} onOpenChange={onOpenChange} defaultHeight={65} minHeight={25} maxHeight={90}
        label="Service Overrides JSON">
        <JsonSheetBody title="Service Overrides JSON"
          subtitle={overrideCount > 0 ? `${overrideCount} service(s) with overrides` : "No service overrides available"}
          data={overrides} copiedToast="Service config copied to clipboard" />
      </ResizableBottomSheet>
    </>
  );
}
