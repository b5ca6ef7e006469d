import { useCallback, useRef, useState } from "react";
import { toast } from "sonner";
import type { LogEntry, ServiceInstance } from "../../api/types";
import { useAppStoreApi } from "../../store/store-context";

export type DashboardSheet = "logs" | "service" | "manifest" | "overrides";

export interface LogSheetState {
  service: string | null;
  entries: LogEntry[];
  loading: boolean;
  lineCount: number;
  autoRefresh: boolean;
  wrap: boolean;
}

// Which sheet of the dashboard is open and what the log sheet shows. The line count and the
// auto-refresh flag live as long as the page, so they survive closing and reopening, and so does
// line wrapping.
export function useDashboardSheets() {
  const store = useAppStoreApi();
  const [open, setOpen] = useState<DashboardSheet | null>(null);
  const [jsonService, setJsonService] = useState<ServiceInstance | null>(null);
  const [logs, setLogs] = useState<LogSheetState>({ service: null, entries: [], loading: false, lineCount: 100, autoRefresh: false, wrap: false });
  // Read by the stable callbacks below; the cards are memoised on them.
  const logsRef = useRef(logs);
  logsRef.current = logs;
  // Only the answer to the latest log request is shown.
  const requestRef = useRef(0);

  const loadAndOpenLogs = useCallback(
    async (name: string) => {
      const request = ++requestRef.current;
      try {
        const entries = await store.getState().fetchServiceLogs(name, logsRef.current.lineCount);
        if (request !== requestRef.current) return;
        setLogs((was) => ({ ...was, service: name, entries, loading: false }));
        setOpen("logs");
      } catch {
        if (request === requestRef.current) toast.error(`Failed to fetch logs for ${name}`);
      }
    },
    [store],
  );

  const reloadLogs = useCallback(async () => {
    const { service: name, lineCount } = logsRef.current;
    if (!name) return;
    const request = ++requestRef.current;
    setLogs((was) => ({ ...was, loading: true }));
    try {
      const entries = await store.getState().fetchServiceLogs(name, lineCount);
      if (request === requestRef.current) setLogs((was) => ({ ...was, entries }));
    } catch {
      if (request === requestRef.current) toast.error(`Failed to refresh logs for ${name}`);
    } finally {
      if (request === requestRef.current) setLogs((was) => ({ ...was, loading: false }));
    }
  }, [store]);

  const setLineCount = useCallback((lineCount: number) => setLogs((was) => ({ ...was, lineCount })), []);
  const setAutoRefresh = useCallback((autoRefresh: boolean) => setLogs((was) => ({ ...was, autoRefresh })), []);
  const setWrap = useCallback((wrap: boolean) => setLogs((was) => ({ ...was, wrap })), []);
  const openServiceJson = useCallback((service: ServiceInstance) => {
    setJsonService(service);
    setOpen("service");
  }, []);
  const openLogs = useCallback((name: string) => void loadAndOpenLogs(name), [loadAndOpenLogs]);
  const refreshLogs = useCallback(() => void reloadLogs(), [reloadLogs]);
  const openManifest = useCallback(() => setOpen("manifest"), []);
  const openOverrides = useCallback(() => setOpen("overrides"), []);
  const close = useCallback(() => setOpen(null), []);

  return {
    openLogs,
    openServiceJson,
    openManifest,
    openOverrides,
    view: { open, close, jsonService, logs, refreshLogs, setLineCount, setAutoRefresh, setWrap },
  };
}

export type DashboardSheetsView = ReturnType<typeof useDashboardSheets>["view"];
